#!/usr/bin/env bash
# Demo of libtarvex_vanimo: the automatic mode on every shared burst, then the
# manual mode on the first with a tap on its largest object and the preview.
# usage: vanimo.sh BURSTS OUT
set -uo pipefail
bursts=$1 out=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
run=$here/tools/vanimo-run
if ! ls -d "$bursts"/burst-* >/dev/null 2>&1; then
  echo "  no bursts at $bursts: skipped"
  exit 0
fi
rc=0
first=
for dir in "$bursts"/burst-*; do
  name=$(basename "$dir")
  first=${first:-$dir}
  echo "  $name, automatic mode:"
  "$run" "$dir" "$out/vanimo-$name.jpg" | sed 's/^/    /' || rc=1
  [ -f "$out/vanimo-$name.jpg" ] && echo "    -> $out/vanimo-$name.jpg"
done
name=$(basename "$first")
echo "  $name, manual mode in a 640x480 preview:"
list=$("$run" "$first" "$out/vanimo-$name-manual.jpg" --manual --bitmap 640x480) || rc=1
echo "$list" | sed 's/^/    /'
# The largest object's centre, in bitmap pixels.
tap=$(echo "$list" | awk '$1 == "rect" { a = ($4 - $2) * ($5 - $3); if (a > best) { best = a; t = int(($2 + $4) / 2) "," int(($3 + $5) / 2) } } END { print t }')
if [ -n "$tap" ]; then
  echo "  again with a tap at $tap (0x7001: removed):"
  "$run" "$first" "$out/vanimo-$name-manual.jpg" --manual --bitmap 640x480 --tap "$tap" \
    --preview "$out/vanimo-$name-preview.png" | sed 's/^/    /' || rc=1
  echo "    -> $out/vanimo-$name-manual.jpg, $out/vanimo-$name-preview.png (objects tinted blue)"
fi
exit $rc
