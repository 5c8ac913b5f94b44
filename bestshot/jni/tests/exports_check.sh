#!/bin/sh
# exports_check.sh LIB: the library defines exactly one dynamic symbol, JNI_OnLoad.
set -e
syms=$(arm-linux-gnueabihf-nm -D --defined-only "$1" | awk '{print $3}' | sort)
echo "$syms"
[ "$syms" = "JNI_OnLoad" ]
