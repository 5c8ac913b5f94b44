#!/usr/bin/env bash
# The object-removal demo's tap, with a stand-in for vanimo-run that offers
# a fixed list of objects and answers the tap with a given result: on the
# sample burst, whose people are known, the demo must tap the walking couple
# (not the largest box); on a burst without people, the centre of the largest
# box. It must pass only on 0x7001, say so when no object was hit, and print
# each code's meaning beside it. Prints "N passed, N failed".
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stub=$work/vanimo-run
cat > "$stub" <<'STUB'
#!/usr/bin/env bash
# vanimo-run's output lines; STUB_RECTS "L T R B;..." and STUB_TAP (result);
# --before and --preview get a copy of STUB_PREVIEW when set. The taps of
# --tap - are read after "taps?" and logged as --tap X,Y.
echo "$*" >> "$STUB_LOG"
case " $* " in
  *" --manual "*) ;;
  *) echo "auto 0x8001"; exit 0 ;;
esac
echo "manual 0 bitmap 640x480"
IFS=';' read -ra rects <<< "$STUB_RECTS"
echo "objects ${#rects[@]}"
for r in "${rects[@]}"; do echo "rect $r"; done
args=("$@")
asks=0
for ((i = 0; i < ${#args[@]}; ++i)); do
  if [ "${args[i]}" = --tap ] && [ "${args[i + 1]}" = - ]; then
    asks=1
  elif [ "${args[i]}" = --tap ]; then
    echo "tap ${args[i + 1]/,/ } $STUB_TAP"
  fi
  if [[ ${args[i]} == --@(preview|before) ]] && [ -n "${STUB_PREVIEW:-}" ]; then
    cp "$STUB_PREVIEW" "${args[i + 1]}"
  fi
done
if [ "$asks" = 1 ]; then
  echo "taps?"
  while IFS= read -r tap && [ -n "$tap" ]; do
    echo "--tap $tap" >> "$STUB_LOG"
    echo "tap ${tap/,/ } $STUB_TAP"
  done
fi
echo "apply 100 bytes"
STUB
chmod +x "$stub"
# The sample's frame 5 as the manual preview shows it, and the boxes the
# library offers there: a far walker, the couple (with the sign and the
# standing pair), a walker with empty ground around him (the largest box), a
# walker on the right. The couple's place in frame 5, from people.txt, in
# preview pixels (5/6 of the frame's): x 366-421, y 141-215.
sample=$here/samples/objremove
/usr/bin/python3 -c 'import sys, cv2; cv2.imwrite(sys.argv[2], cv2.resize(cv2.imread(sys.argv[1]), (640, 480), interpolation=cv2.INTER_AREA))' \
  "$sample/f5.jpg" "$work/f5-preview.png" || exit 1
offered="218 34 252 78;346 135 436 231;151 135 259 219;464 149 513 246"
passed=0 failed=0
# rects; tap result; demo exit; the tap the demo must make (X,Y, or
# in:L,T,R,B for any point in that box); texts it must print (separated by
# ';'); the burst (default: one without people)
cases=(
  "10 10 20 20;100 50 161 121;300 300 310 390|0x7001|0|130,85|the tap removed the object;tap 130 85 0x7001 (object removed);auto 0x8001 (moving objects found and removed)"
  "10 10 20 20;100 50 161 121|0x7000|1|130,85|no object was hit;tap 130 85 0x7000 (no object there)"
  "0 0 7 9|2|1|3,4|no object was hit;tap 3 4 2 (off the picture);manual 0 (done) bitmap"
  "|0x7001|0||offered no object"
  "$offered|0x7001|0|in:366,141,421,215|on the couple (p4, walking in frame 5|$sample"
  "10 10 20 20;300 300 310 390|0x7001|0|305,345|the centre of the largest object's box|$sample"
)
for c in "${cases[@]}"; do
  IFS='|' read -r rects result want tap text burst <<< "$c"
  log=$work/log
  : > "$log"
  out=$(STUB_LOG=$log STUB_RECTS=$rects STUB_TAP=$result TARVEX_VANIMO_RUN=$stub \
        STUB_PREVIEW=$work/f5-preview.png \
        bash "$here/tools/demo.d/vanimo.sh" "${burst:-$work/burst}" "$work/out" 2>&1)
  got=$?
  made=$(grep -oE -- '--tap -?[0-9]+,-?[0-9]+' "$log" | cut -d' ' -f2)
  if [[ $tap == in:* ]] && [ -n "$made" ]; then
    IFS=, read -r l t r b <<< "${tap#in:}"
    IFS=, read -r x y <<< "$made"
    (( x >= l && x <= r && y >= t && y <= b )) && tap=$made
  fi
  seen=1
  IFS=';' read -ra texts <<< "$text"
  for t in "${texts[@]}"; do grep -qF "$t" <<< "$out" || seen=0; done
  if [ "$got" = "$want" ] && [ "$made" = "$tap" ] && [ "$seen" = 1 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: rects '$rects' result $result: exit $got (want $want), tap '$made' (want '$tap')"
    echo "$out" | sed 's/^/  | /'
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
