#!/usr/bin/env bash
# Demo of libtarvex_vanimo: the automatic mode on a burst, then the manual
# mode in a 640x480 preview with a tap on its largest object; draws the
# side-by-side picture of the automatic run (the five frames, the result).
# The tap must remove an object (0x7001); any other result fails the demo.
# usage: vanimo.sh BURST OUT (TARVEX_VANIMO_RUN: another runner, for tests)
set -uo pipefail
burst=$1 out=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
run=${TARVEX_VANIMO_RUN:-$here/tools/vanimo-run}
mkdir -p "$out"
rc=0
echo "  tools/vanimo-run $burst $out/objremove.jpg"
"$run" "$burst" "$out/objremove.jpg" | sed 's/^/    /'
[ "${PIPESTATUS[0]}" = 0 ] || rc=1
if [ -f "$out/objremove.jpg" ]; then
  sheet=$out/objremove-side-by-side.jpg
  if /usr/bin/python3 "$here/tools/demo.d/sidebyside.py" "$sheet" \
      "Object removal (libtarvex_vanimo): the people walking through the scene removed" \
      "$out/objremove.jpg" "$burst"/f{1,2,3,4,5}.jpg \
      --caption "result: the scene without the passers-by"; then
    echo "  wrote $out/objremove.jpg"
    echo "  side by side (the five frames, the result): $sheet"
  else
    rc=1
  fi
  /usr/bin/python3 "$here/tools/demo.d/removal.py" "$out/objremove.jpg" "$burst"/f{1,2,3,4,5}.jpg || rc=1
fi
echo "  manual mode in a 640x480 preview:"
list=$("$run" "$burst" "$out/objremove-manual.jpg" --manual --bitmap 640x480) || rc=1
echo "$list" | sed 's/^/    /'
# The largest object's centre, in bitmap pixels.
tap=$(echo "$list" | awk '$1 == "rect" { a = ($4 - $2) * ($5 - $3); if (a > best) { best = a; t = int(($2 + $4) / 2) "," int(($3 + $5) / 2) } } END { print t }')
if [ -n "$tap" ]; then
  echo "  again with a tap at $tap, the centre of the largest object's box:"
  result=$("$run" "$burst" "$out/objremove-manual.jpg" --manual --bitmap 640x480 --tap "$tap" \
    --preview "$out/objremove-manual-preview.png") || rc=1
  echo "$result" | sed 's/^/    /'
  code=$(echo "$result" | awk '$1 == "tap" { print $4 }')
  if [ "$code" = 0x7001 ]; then
    echo "  the tap removed the object (0x7001)"
    echo "  wrote $out/objremove-manual.jpg, $out/objremove-manual-preview.png (objects tinted blue)"
  else
    echo "  no object was hit: the tap at $tap gave ${code:-no result}, not 0x7001 (object removed)"
    [ "$code" = 0x7000 ] && echo "  (the centre of the object's box lies off the object)"
    rc=1
  fi
else
  echo "  the manual mode offered no object: nothing to tap"
fi
exit $rc
