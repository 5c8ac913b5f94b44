#!/usr/bin/env bash
# The azimuth library is integer-only: its objects hold no VFP/NEON
# instruction (those mnemonics all begin with "v" on ARM).
set -euo pipefail
lib=$1
objdump=${OBJDUMP:-arm-linux-gnueabihf-objdump}
found=$("$objdump" -d "$lib" | awk -F'\t' 'NF >= 3 && $3 ~ /^v[a-z]/ && n < 5 {print; n++}')
if [ -n "$found" ]; then
  echo "floating-point instructions in $lib:"
  echo "$found"
  exit 1
fi
n=$("$objdump" -d "$lib" | awk -F'\t' 'NF >= 3' | wc -l)
echo "no VFP instructions among $n"
[ "$n" -gt 1000 ]
