#!/usr/bin/env bash
# End-to-end tests of the Windows console program under wine64. Each case
# runs build-windows/marrowquint.exe (or the test-only fault program) as a
# user or a script would and compares standard output, standard error and
# the exit status byte for byte with the expected dialogue, in which every LF
# is written as CR LF: the Windows text mode of the standard streams.
#
# Headless: a private wine prefix inside the build folder, made afresh once
# per run, no display, wine's debug output off. One wine server is kept for
# the whole run, so each case costs a fraction of a second.
#
# Usage: tests/windows/run_tests.sh [BUILD_FOLDER]   (default build-windows)
set -uo pipefail

build=$(cd "${1:-build-windows}" && pwd)
program="$build/marrowquint.exe"
fault_program="$build/tests/fault_program/fault_program.exe"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver64 || { [ -x /usr/lib/wine/wineserver64 ] && echo /usr/lib/wine/wineserver64; } || command -v wineserver)

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installers
unset DISPLAY WAYLAND_DISPLAY

work=$(mktemp -d)
cleanup() {
  "$wineserver" -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

for file in "$program" "$fault_program"; do
  [ -f "$file" ] || { echo "missing $file: run 'make windows' first" >&2; exit 2; }
done

echo "creating the wine prefix $WINEPREFIX"
rm -rf "$WINEPREFIX"
"$wine" wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 2; }
"$wineserver" -p >/dev/null 2>&1  # stays until the trap stops it

# ---------------------------------------------------------------------------
# The expected dialogue, written with LF; compared after LF -> CR LF.

prompt=" please enter an integer "
field() { printf '%11d' "$1"; }
# The echo line of a trial up to and including " the result is:  ".
echo_line() {
  printf '%s\n%s\n for the integers: %s and: %s the result is:  ' \
    "$prompt" "$prompt" "$(field "$1")" "$(field "$2")"
}
trial() { echo_line "$1" "$2"; printf '%s\n' "$(field "$3")"; }
report() { printf '\nraised %s\n' "$1"; }

constraint=$(report "CONSTRAINT_ERROR : marrowquint:44 range check failed")
bad_literal=$(report "ZENTA.IO_EXCEPTIONS.DATA_ERROR : a-tiinio:89 instantiated at a-inteio:18")
left_over=$(report "ZENTA.IO_EXCEPTIONS.DATA_ERROR : a-tigeau:59")
input_ended=$(report "ZENTA.IO_EXCEPTIONS.END_ERROR : a-textio:409")
stack_overflow=$(report "STORAGE_ERROR : EXCEPTION_STACK_OVERFLOW")
write_failed=$(report "ZENTA.IO_EXCEPTIONS.DEVICE_ERROR : s-fileio:1083")
read_failed=$(report "ZENTA.IO_EXCEPTIONS.DEVICE_ERROR : a-textio:778")
# $(...) drops the final LF of a report; it is put back where used.

ten_numbers=$'3\n6\n5 5\n6 3\n0 0\n0 4\n'
ten_numbers_dialogue="$(trial 3 6 60; trial 5 5 1; trial 6 3 -1; trial 0 0 1; trial 0 4 0)"$'\n'

# ---------------------------------------------------------------------------
# Running a case and comparing.

passed=0
failed=0
failures=()

crlf() { perl -pe 's/\n/\r\n/g'; }

# check NAME EXPECTED_OUT EXPECTED_ERR EXPECTED_STATUS: compares the files
# $work/out, $work/err and $status of the case just run.
check() {
  local name=$1 ok=1
  printf '%s' "$2" | crlf >"$work/expected_out"
  printf '%s' "$3" | crlf >"$work/expected_err"
  if ! cmp -s "$work/expected_out" "$work/out"; then
    ok=0
    echo "  standard output differs:"
    cmp "$work/expected_out" "$work/out" | sed 's/^/    /'
    echo "    expected (tail):"; tail -c 120 "$work/expected_out" | od -c | sed 's/^/      /'
    echo "    actual (tail):"; tail -c 120 "$work/out" | od -c | sed 's/^/      /'
  fi
  if ! cmp -s "$work/expected_err" "$work/err"; then
    ok=0
    echo "  standard error differs:"
    echo "    expected:"; od -c "$work/expected_err" | sed 's/^/      /'
    echo "    actual:"; od -c "$work/err" | head -20 | sed 's/^/      /'
  fi
  if [ "$status" != "$4" ]; then
    ok=0
    echo "  exit status $status, expected $4"
  fi
  if [ $ok = 1 ]; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "FAIL $name"
  fi
}

# run_input INPUT [ARGUMENTS...]: the program with INPUT on a pipe.
run_input() {
  local input=$1
  shift
  printf '%s' "$input" | timeout 60 "$wine" "$program" "$@" >"$work/out" 2>"$work/err"
  status=$?
}

# expect_input NAME INPUT OUT ERR STATUS
expect_input() {
  run_input "$2"
  check "$1" "$3" "$4" "$5"
}

# ---------------------------------------------------------------------------
# The dialogue.

run_input "$ten_numbers" -x --help file
check "normal run: 640 characters, each LF written as CR LF" "$ten_numbers_dialogue" "" 0
[ "$(tr -d '\r' <"$work/out" | wc -c)" = 640 ] || { echo "  not 640 characters"; failed=$((failed + 1)); failures+=("640 characters"); }

printf '%s' "$ten_numbers" >"$work/input"
timeout 60 "$wine" "$program" <"$work/input" >"$work/out" 2>"$work/err"
status=$?
check "normal run, input from a regular file" "$ten_numbers_dialogue" "" 0

expect_input "input with CR LF line ends reads cleanly" $'3\r\n6\r\n5 5\r\n6 3\r\n0 0\r\n0 4\r\n' \
  "$ten_numbers_dialogue" "" 0

expect_input "surplus numbers feed later reads; the last needs no terminator" \
  $'1 14 1 18 46341\n46343 65536 65538 2147483646 2147483647' \
  "$(trial 1 14 1932053504; trial 1 18 -288522240; trial 46341 46343 -2147432674
     trial 65536 65538 65536; trial 2147483646 2147483647 2147483646)"$'\n' "" 0

expect_input "literals of every kind" \
  $'16#FF# 8:17: 1E3 +1_000\n\t 2#1010#e1 0E99999 -0 007 1 2147483647\n' \
  "$(trial 255 15 -1; trial 1000 1000 1; trial 20 0 -1; trial 0 7 0; echo_line 1 2147483647)"$'\n' \
  "$stack_overflow"$'\n' 1

expect_input "negative second number" $'3\r\n-6\r\n' "$(echo_line 3 -6)"$'\n' "$constraint"$'\n' 1
expect_input "negative first number" "-3 6" "$(echo_line -3 6)"$'\n' "$constraint"$'\n' 1
expect_input "malformed input" "abc" "$prompt"$'\n' "$bad_literal"$'\n' 1
expect_input "characters left over after the literal" $'16#\n' "$prompt"$'\n' "$left_over"$'\n' 1
expect_input "end of input" "" "$prompt"$'\n' "$input_ended"$'\n' 1
expect_input "input ends after four numbers" $'1 2 3 4\n' \
  "$(trial 1 2 1; trial 3 4 3)"$'\n'"$prompt"$'\n' "$input_ended"$'\n' 1

# ---------------------------------------------------------------------------
# The stack: 32 MiB reserved by the executable.

expect_input "stack exhaustion: 0 and 2147483647" "0 2147483647" \
  "$(echo_line 0 2147483647)"$'\n' "$stack_overflow"$'\n' 1
expect_input "a distance of 520,000 completes, five times" "$(for i in 1 2 3 4 5; do echo "1 520001"; done)" \
  "$(for i in 1 2 3 4 5; do trial 1 520001 0; done)"$'\n' "" 0
expect_input "stack exhaustion in the second trial" $'1 2\n0 2147483647\n' \
  "$(trial 1 2 1)"$'\n'"$(echo_line 0 2147483647)"$'\n' "$stack_overflow"$'\n' 1

# ---------------------------------------------------------------------------
# Device errors.

printf '%s' "$ten_numbers" | timeout 60 "$wine" "$program" >&- 2>"$work/err"
status=$?
: >"$work/out"
check "closed standard output" "" "$write_failed"$'\n' 1

printf '%s' "$ten_numbers" | timeout 60 "$wine" "$program" >/dev/full 2>"$work/err"
status=$?
check "standard output that refuses every write (/dev/full)" "" "$write_failed"$'\n' 1

# A pipe whose reader takes the first prompt and leaves; only then is the
# first number fed, so the line terminator after it meets the closed pipe.
mkfifo "$work/feed"
{
  timeout 60 "$wine" "$program" <"$work/feed" 2>"$work/err" | head -c 25 >"$work/out"
  echo "${PIPESTATUS[0]}" >"$work/status"
} &
exec 3>"$work/feed"
for _ in $(seq 600); do
  [ "$(wc -c <"$work/out" 2>/dev/null || echo 0)" -ge 25 ] && break
  sleep 0.1
done
sleep 0.5  # head ends as soon as it has its 25 bytes
printf '3\n' >&3
exec 3>&-
wait $!
status=$(cat "$work/status")
check "a pipe whose reader has gone" "$prompt" "$(report "PROGRAM_ERROR : a-textio:1194")"$'\n' 1

timeout 60 "$wine" "$program" <&- >"$work/out" 2>"$work/err"
status=$?
check "closed standard input" "$prompt"$'\n' "$read_failed"$'\n' 1

timeout 60 "$wine" "$program" </ >"$work/out" 2>"$work/err"
status=$?
check "standard input that cannot be read (a directory)" "$prompt"$'\n' "$read_failed"$'\n' 1

printf '%s' "-1 -1" | timeout 60 "$wine" "$program" >"$work/out" 2>&-
status=$?
: >"$work/err"
check "closed standard error loses the report, not the status" "$(echo_line -1 -1)"$'\n' "" 1

# ---------------------------------------------------------------------------
# The fault table, through the test-only fault program.

fault() {
  local name=$1 expected=$2
  timeout 60 "$wine" "$fault_program" "$name" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  check "fault $name" $'before the fault\n' "$(report "$expected")"$'\n' 1
}

fault null "PROGRAM_ERROR : EXCEPTION_ACCESS_VIOLATION"
fault below-readable "STORAGE_ERROR : stack overflow (or erroneous memory access)"
fault unaligned-below-readable "PROGRAM_ERROR : EXCEPTION_ACCESS_VIOLATION"
fault guard-page "STORAGE_ERROR : EXCEPTION_STACK_OVERFLOW"
fault divide "CONSTRAINT_ERROR : EXCEPTION_INT_DIVIDE_BY_ZERO"
fault illegal "PROGRAM_ERROR : EXCEPTION_PRIV_INSTRUCTION"
fault trap "PROGRAM_ERROR : EXCEPTION_SINGLE_STEP"
fault bus "CONSTRAINT_ERROR : EXCEPTION_DATATYPE_MISALIGNMENT"
fault other "PROGRAM_ERROR : unhandled signal"
fault int-overflow "CONSTRAINT_ERROR : EXCEPTION_INT_OVERFLOW"
fault array-bounds "CONSTRAINT_ERROR : EXCEPTION_ARRAY_BOUNDS_EXCEEDED"
fault invalid-disposition "PROGRAM_ERROR : EXCEPTION_INVALID_DISPOSITION"
fault noncontinuable "PROGRAM_ERROR : EXCEPTION_NONCONTINUABLE_EXCEPTION"
fault software "PROGRAM_ERROR : unhandled signal"

echo
echo "$passed passed, $failed failed"
for name in "${failures[@]}"; do echo "  failed: $name"; done
[ "$failed" = 0 ]
