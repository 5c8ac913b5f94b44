#!/usr/bin/env bash
# Demo of libtarvex_vanimo: the automatic mode on a burst, checked against
# the burst's people (removal.py: fails when a walking person is still in
# the result); then the manual mode in a 640x480 preview with one tap on the
# walking person an offered object covers most of (taptarget.py; the largest
# object when the burst has no people). Draws the side-by-side picture: the
# five frames, the automatic result with the people it kept marked, and the
# manual preview before the tap beside the manual result after it.
# The tap must remove an object (0x7001) and, on a person, leave the empty
# scene where they were (removal.py --tapped); anything else fails the demo.
# usage: vanimo.sh BURST OUT (TARVEX_VANIMO_RUN: another runner, for tests)
set -uo pipefail
burst=$1 out=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
run=${TARVEX_VANIMO_RUN:-$here/tools/vanimo-run}
codes() { /usr/bin/python3 "$here/tools/demo.d/codes.py" vanimo | sed 's/^/    /'; }
# The library's log lines (on the runner's standard error) said in words.
logs() { /usr/bin/python3 "$here/tools/demo.d/codes.py" vanimo | sed 's/^/    /' >&2; }
mkdir -p "$out"
rc=0
marks=$out/objremove-marks.txt
: > "$marks"
auto_caption="automatic mode: no result"
echo "  tools/vanimo-run $burst $out/objremove.jpg"
"$run" "$burst" "$out/objremove.jpg" 2> >(logs) | codes
[ "${PIPESTATUS[0]}" = 0 ] || rc=1
if [ -f "$out/objremove.jpg" ]; then
  echo "  who is still in the result (people.txt: the people of each frame, walking or standing):"
  verdict=$(/usr/bin/python3 "$here/tools/demo.d/removal.py" "$out/objremove.jpg" "$burst" \
            --marks "$marks.auto")
  [ $? = 0 ] || rc=1
  echo "$verdict"
  cat "$marks.auto" >> "$marks" 2>/dev/null
  kept=$(grep -c ' yellow ' "$marks.auto" 2>/dev/null)
  left=$(grep -c ' red ' "$marks.auto" 2>/dev/null)
  if [ "${left:-0}" != 0 ]; then
    auto_caption="automatic mode: $left walking person(s) NOT removed (red)"
  elif [ "${kept:-0}" != 0 ]; then
    auto_caption="automatic mode: everyone who walks through removed; the $kept who stand in most frames are kept (yellow): what most frames show counts as the scene"
  else
    auto_caption="automatic mode: everyone who walks through removed"
  fi
fi

echo "  manual mode in a 640x480 preview:"
# One manual session: the runner lists the offered objects, draws the
# preview before any tap and asks for the taps (taps?); the tap is chosen
# from that list and preview and sent back, or an empty line for none.
rm -f "$out/objremove-manual-before.png" "$out/objremove-manual-preview.png"
coproc manual { "$run" "$burst" "$out/objremove-manual.jpg" --manual --bitmap 640x480 \
  --before "$out/objremove-manual-before.png" --preview "$out/objremove-manual-preview.png" \
  --tap - 2> >(logs); }
manual_pid=$manual_PID
exec {from}<&"${manual[0]}" {to}>&"${manual[1]}"
list= asked=
while IFS= read -r line <&"$from"; do
  [ "$line" = "taps?" ] && { asked=1; break; }
  list+=${list:+$'\n'}$line
done
[ -z "$list" ] || echo "$list" | codes
# The tap: on the walking person an offered box covers most of (taptarget.py,
# from the burst's people), else at the centre of the largest box.
aim=
[ -f "$out/objremove-manual-before.png" ] &&
  aim=$(echo "$list" | /usr/bin/python3 "$here/tools/demo.d/taptarget.py" \
        "$out/objremove-manual-before.png" "$burst")
read -r tap who frame name <<< "$aim"
if [ -n "$tap" ]; then
  what="on $name ($who, walking in frame $frame, the preview's frame)"
else
  who= name=
  what="the centre of the largest object's box"
  tap=$(echo "$list" | awk '$1 == "rect" { a = ($4 - $2) * ($5 - $3); if (a > best) { best = a; t = int(($2 + $4) / 2) "," int(($3 + $5) / 2) } } END { print t }')
fi
# The tap and the empty line that ends the taps (none when the session
# failed before asking), then the rest of the session's lines and its exit.
[ -z "$asked" ] || (trap '' PIPE; printf '%s\n\n' "$tap" >&"$to") 2>/dev/null
exec {to}>&-
result=$(cat <&"$from")
exec {from}<&-
wait "$manual_pid" || rc=1
panels=()
if [ -n "$tap" ]; then
  echo "  a tap at $tap, $what:"
  [ -z "$result" ] || echo "$result" | codes
  code=$(echo "$result" | awk '$1 == "tap" { print $4 }')
  if [ "$code" = 0x7001 ]; then
    echo "  the tap removed the object (0x7001)"
    echo "  wrote $out/objremove-manual.jpg, $out/objremove-manual-preview.png (objects tinted blue)"
    echo "$list" | awk -v t="$tap" '$1 == "rect" { split(t, p, ","); if (p[1] >= $2 && p[1] < $4 && p[2] >= $3 && p[2] < $5) printf "6 %d %d %d %d blue\n", $2, $3, $4 - $2, $5 - $3 }' >> "$marks"
    echo "6 ${tap/,/ } 0 0 yellow" >> "$marks"
    if [ -f "$out/objremove-manual.jpg" ] && [ -f "$out/objremove-manual-before.png" ]; then
      after_caption="manual mode, after that one tap: the object removed; the rest as in the preview's frame"
      if [ -n "$who" ]; then
        echo "  after the tap (removal.py: is $who's place the empty view now?):"
        /usr/bin/python3 "$here/tools/demo.d/removal.py" "$out/objremove-manual.jpg" "$burst" \
          --marks "$marks.manual" --tile 7 --quiet --tapped "$who"
        if [ $? = 0 ]; then
          after_caption="manual mode, after that one tap: $name removed, their place as the empty scene; the rest as in frame $frame (red: walking, not tapped)"
        else
          after_caption="manual mode, after that one tap: $name NOT removed (red)"
          rc=1
        fi
        grep ' red ' "$marks.manual" >> "$marks"
      fi
      before_caption="manual mode, before the tap: the objects it offers tinted blue; one tap (yellow cross) at $tap on $name ($who)"
      [ -n "$who" ] || before_caption="manual mode, before the tap: the objects it offers tinted blue; tap (yellow cross) at $tap, the largest"
      panels=(--panel "$out/objremove-manual-before.png" "$before_caption"
              --panel "$out/objremove-manual.jpg" "$after_caption")
    fi
  else
    echo "  no object was hit: the tap at $tap gave ${code:-no result}, not 0x7001 (object removed)"
    [ "$code" = 0x7000 ] && echo "  (the centre of the object's box lies off the object)"
    rc=1
  fi
else
  echo "  the manual mode offered no object: nothing to tap"
fi

if [ -f "$out/objremove.jpg" ]; then
  sheet=$out/objremove-side-by-side.jpg
  if /usr/bin/python3 "$here/tools/demo.d/sidebyside.py" "$sheet" \
      "Object removal (libtarvex_vanimo): the automatic mode removes the people who walk through the scene and keeps those who stand in most frames; in the manual mode one tap removes an object it offers${who:+ (here $name)}" \
      "$out/objremove.jpg" "$burst"/f{1,2,3,4,5}.jpg --caption "$auto_caption" \
      "${panels[@]}" --marks "$marks"; then
    echo "  wrote $out/objremove.jpg"
    echo "  side by side (the five frames; the automatic result; the manual mode before and after a tap): $sheet"
  else
    rc=1
  fi
fi
rm -f "$marks.auto" "$marks.manual"
exit $rc
