#!/usr/bin/env bash
# tools/run-tests's closing output with stand-ins for tools/setup, cmake and
# ctest: each row gives what each pass's ctest does (a summary with its
# counts, or none: killed, or silent with exit 0) and the closing line and
# exit status run-tests must give. A pass without a summary must be named
# as giving no result and fail the run, never drop out of the counts.
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/repo/tools" "$tmp/bin" "$tmp/shared/data/bursts" "$tmp/shared/data/faces"
cp "$here/tools/run-tests" "$tmp/repo/tools/run-tests"
printf 'exit 0\n' > "$tmp/repo/tools/setup"
cat > "$tmp/bin/cmake" <<'STUB'
#!/usr/bin/env bash
# configure: a build folder with the cache line run-tests reads; build: nothing.
if [ "$1" = --preset ]; then
  mkdir -p "build/$2"
  echo "TARVEX_GTEST_PER_CASE:BOOL=ON" > "build/$2/CMakeCache.txt"
fi
exit 0
STUB
cat > "$tmp/bin/ctest" <<'STUB'
#!/usr/bin/env bash
# ctest --preset P ...: does what $CTEST_P (dashes as underscores) says.
var=CTEST_${2//-/_}
case "${!var}" in
  pass) printf '    Start 1: a\n1/3 Test #1: a ... Passed\n\n100%% tests passed, 0 tests failed out of 3\n' ;;
  fail) printf '67%% tests passed, 1 tests failed out of 3\n\nThe following tests FAILED:\n\t  2 - b (Failed)\n'
        exit 8 ;;
  skip) printf '100%% tests passed, 0 tests failed out of 3\n\nThe following tests did not run:\n'
        printf '\t  3 - c (Skipped)\n\n' ;;
  killed) printf '    Start 1: a\n'
          kill -KILL $$ ;;
  silent) exit 0 ;;
esac
STUB
chmod +x "$tmp/bin/cmake" "$tmp/bin/ctest"

passed=0 failed=0
# arm, arm-asan, expected exit (0 or nonzero), expected closing line, a line the output must have
rows=(
  "pass|pass|0|6 passed, 0 failed, 0 skipped|"
  "pass|skip|0|5 passed, 0 failed, 1 skipped|arm-asan: c"
  "pass|killed|nonzero|3 passed, 0 failed, 0 skipped; no result from preset arm-asan|run-tests: preset arm-asan gave no result"
  "killed|fail|nonzero|2 passed, 1 failed, 0 skipped; no result from preset arm|run-tests: preset arm gave no result"
  "silent|pass|nonzero|3 passed, 0 failed, 0 skipped; no result from preset arm|run-tests: preset arm gave no result"
  "killed|silent|nonzero|0 passed, 0 failed, 0 skipped; no result from preset arm arm-asan|run-tests: preset arm-asan gave no result"
)
for row in "${rows[@]}"; do
  IFS='|' read -r arm asan want_exit want_last want_line <<<"$row"
  rm -rf "$tmp/repo/build"
  # Both passes whatever the outer run was given (TARVEX_SKIP_ASAN=1 reaches this test through ctest).
  out=$(cd "$tmp/repo" && env -u CI -u TARVEX_SKIP_ASAN PATH="$tmp/bin:$PATH" CTEST_arm="$arm" CTEST_arm_asan="$asan" \
        TARVEX_JOBS=1 bash tools/run-tests 2>&1)
  code=$?
  last=$(printf '%s\n' "$out" | tail -1)
  ok=1
  if [ "$want_exit" = 0 ]; then [ "$code" = 0 ] || ok=0; else [ "$code" != 0 ] || ok=0; fi
  [ "$last" = "$want_last" ] || ok=0
  if [ -n "$want_line" ] && ! printf '%s\n' "$out" | grep -qF "$want_line"; then ok=0; fi
  if [ "$ok" = 1 ]; then
    passed=$((passed + 1))
    echo "ok   arm $arm, arm-asan $asan: exit $code, '$last'"
  else
    failed=$((failed + 1))
    echo "FAIL arm $arm, arm-asan $asan: exit $code (want $want_exit), '$last' (want '$want_last')"
    printf '%s\n' "$out" | sed 's/^/    | /'
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
