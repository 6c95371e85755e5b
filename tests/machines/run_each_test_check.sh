#!/usr/bin/env bash
# Checks run_each_test.sh against a stand-in for a GoogleTest program whose
# tests pass, skip, fail, hang (leaving a process behind), run nothing, or
# are disabled: each gets its verdict, a hung test is stopped with the
# process it started, and the exit status says whether any failed.
set -euo pipefail

runner=$(cd "$(dirname "$0")" && pwd)/run_each_test.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in lists its tests (or the one that --gtest_filter names) for
# --gtest_list_tests, and runs the one that --gtest_filter names, printing
# what GoogleTest prints.
cat >"$work/program" <<EOF
#!/usr/bin/env bash
name= list=
for argument; do
  case \$argument in
    --gtest_list_tests) list=yes ;;
    --gtest_filter=*) name=\${argument#*=} ;;
  esac
done
echo 'Running main()'
if [ -n "\$list" ] && [ -n "\$name" ]; then
  printf '%s.\n  %s\n' "\${name%%.*}" "\${name#*.}"
  exit
elif [ -n "\$list" ]; then
  printf 'Suite.\n  Passes\n  Skips\n  Fails\n  Hangs\n  RunsNothing\n  DISABLED_Off\n'
  printf 'Rows/Table.\n  Row/0  # GetParam() = 0\n'
  exit
fi
case \$name in
  Suite.Passes | Rows/Table.Row/0) echo '[  PASSED  ] 1 test.' ;;
  Suite.Skips) printf '[  PASSED  ] 0 tests.\n[  SKIPPED ] 1 test, listed below:\n' ;;
  Suite.Fails) echo 'the failure'; exit 1 ;;
  Suite.Hangs) sleep 600 & echo \$! >"$work/child"; sleep 600 ;;
  Suite.RunsNothing) echo '[  PASSED  ] 0 tests.' ;;
esac
EOF
chmod +x "$work/program"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

status=0
"$runner" -j 2 -t 1 "$work/program" >"$work/output.mixed" 2>&1 || status=$?
[ $status -eq 8 ] || fail "exit status $status with failed tests, not 8"
while IFS='|' read -r name verdict; do
  grep -Eq "Test +#[0-9]+: $name \.+ +$verdict +[0-9.]+ sec" "$work/output.mixed" ||
    fail "$name is not reported $verdict"
done <<'EOF'
Suite\.Passes|Passed
Suite\.Skips|Skipped
Suite\.Fails|Failed
Suite\.Hangs|Timeout
Suite\.RunsNothing|Failed \(ran no test\)
Suite\.DISABLED_Off|Not Run \(Disabled\)
Rows/Table\.Row/0|Passed
EOF
grep -q '^the failure$' "$work/output.mixed" || fail "a failed test's output is not shown"
grep -q '^57% tests passed, 3 tests failed out of 7$' "$work/output.mixed" || fail "no summary"
# Stopped, the hung test's child is gone, or a zombie waiting for init.
child=$(cat "$work/child")
if [ -e "/proc/$child" ] && ! grep -q ') Z' "/proc/$child/stat"; then
  fail "the hung test's child is still running"
  kill "$child"
fi

status=0
"$runner" "$work/program" --gtest_filter=Suite.Passes >"$work/output.passing" 2>&1 || status=$?
[ $status -eq 0 ] || fail "exit status $status when all passed, not 0"

status=0
"$runner" false >"$work/output.unlisted" 2>&1 || status=$?
[ $status -eq 2 ] || fail "exit status $status for a program that lists nothing, not 2"

if [ $failures -gt 0 ]; then
  for output in "$work"/output.*; do
    echo "run_each_test.sh's output (${output##*.} tests):"
    cat "$output"
  done
  exit 1
fi
