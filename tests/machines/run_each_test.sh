#!/usr/bin/env bash
# Runs each test of a GoogleTest program in a process of its own, as ctest
# runs the tests that gtest_discover_tests finds, where ctest is not at
# hand (inside the test machine of test_vm.sh): JOBS tests at a
# time, each stopped after SECONDS with every process it started and then
# failed, the output of each failure shown, and a summary like ctest's.
# A test passes when the program says it passed, and is skipped when the
# program says it skipped it; a test whose name starts with DISABLED_ does
# not run. Exits 0 when no test failed, 8 when one did (as ctest does), and
# 2 when the program lists no test.
#
# Usage: tests/machines/run_each_test.sh [-j JOBS] [-t SECONDS] PROGRAM [ARGUMENT...]
# The ARGUMENTs go to every run of PROGRAM; a --gtest_filter among them
# narrows the tests.
#
# Each test costs two processes, timeout and the test's: the bookkeeping is
# done here with bash's builtins, since a process is slow to start in an
# emulated machine.
set -euo pipefail

usage() {
  sed -n 's/^# Usage: //p' "$0" >&2
  exit 2
}

jobs=1 limit=120
while getopts j:t: option; do
  case $option in
    j) jobs=$OPTARG ;;
    t) limit=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || usage
command=("$@")

# The tests' full names, Suite.Name, in the program's order.
list_tests() {
  "${command[@]}" --gtest_list_tests | awk '
    /^[^ ]/ { suite = ($1 ~ /\.$/) ? $1 : "" }
    /^  [^ ]/ && suite != "" { print suite $1 }'
}

now() { micros=${EPOCHREALTIME/./}; }

# "12.34" from microseconds.
seconds() { printf -v text '%d.%02d' $(($1 / 1000000)) $(($1 % 1000000 / 10000)); }

# Starts test number $1 in the background: timeout puts it in a process
# group of its own and stops the whole group, the programs that the test
# started with it; what is left is killed 10 seconds later.
start_test() {
  local number=$1
  timeout -k 10 "$limit" "${command[@]}" --gtest_filter="${names[number - 1]}" \
    </dev/null >"$work/$number.log" 2>&1 &
  test_of_pid[$!]=$number
  now
  started[number]=$micros
}

# The verdict of test number $1 from its exit status $2 and its output.
judge() {
  local number=$1 status=$2 output=""
  IFS= read -r -d '' output <"$work/$number.log" || true
  if [ "$status" -eq 0 ] && [[ $output == *$'\n[  SKIPPED ] 1 test'* ]]; then
    verdict=Skipped
  elif [ "$status" -eq 0 ] && [[ $output == *$'\n[  PASSED  ] 1 test.'* ]]; then
    verdict=Passed
  elif [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    verdict=Timeout
  elif [ "$status" -eq 0 ]; then
    verdict="Failed (ran no test)"
  else
    verdict=Failed
  fi
  verdicts[number]=$verdict
}

# Prints the line of test number $1, and its output if it failed.
report() {
  local number=$1 name=${names[$1 - 1]} dots
  finished=$((finished + 1))
  now
  seconds $((micros - ${started[number]:-$micros}))
  printf -v dots '%*s' $((width - ${#name})) ''
  printf '%*d/%d Test %*s: %s %s %8s %7s sec\n' ${#count} "$finished" "$count" \
    $((${#count} + 1)) "#$number" "$name" "${dots// /.}" "${verdicts[number]}" "$text"
  case ${verdicts[number]} in
    Passed | Skipped | Not\ Run*) ;;
    *) cat "$work/$number.log" ;;
  esac
}

# Waits for one of the running tests to end, and reports it.
finish_one() {
  local pid status=0
  wait -n -p pid || status=$?
  judge "${test_of_pid[$pid]}" "$status"
  report "${test_of_pid[$pid]}"
  unset "test_of_pid[$pid]"
}

summary() {
  local failed=() skipped=() number line
  for number in $(seq 1 "$count"); do
    printf -v line '%7d - %s (%s)' "$number" "${names[number - 1]}" "${verdicts[number]}"
    case ${verdicts[number]} in
      Passed) ;;
      Skipped | Not\ Run*) skipped+=("$line") ;;
      *) failed+=("$line") ;;
    esac
  done
  echo
  echo "$(((count - ${#failed[@]}) * 100 / count))% tests passed," \
    "${#failed[@]} tests failed out of $count"
  echo
  now
  seconds $((micros - begin))
  echo "Total Test time (real) = $text sec"
  if [ ${#skipped[@]} -gt 0 ]; then
    echo
    echo "The following tests did not run:"
    printf '%s\n' "${skipped[@]}"
  fi
  if [ ${#failed[@]} -gt 0 ]; then
    echo
    echo "The following tests FAILED:"
    printf '%s\n' "${failed[@]}"
    return 8
  fi
}

now
begin=$micros
listing=$(list_tests) || { echo "run_each_test: ${command[0]} does not list its tests" >&2; exit 2; }
[ -n "$listing" ] || { echo "run_each_test: ${command[0]} lists no test" >&2; exit 2; }
mapfile -t names <<<"$listing"
count=${#names[@]}
width=$(printf '%s\n' "${names[@]}" | awk '{ if (length > w) w = length } END { print w + 3 }')

work=$(mktemp -d)
declare -A test_of_pid=()
started=() verdicts=() finished=0
# Stopped, the script stops the tests that are running, and their programs.
stop_tests() {
  if [ ${#test_of_pid[@]} -gt 0 ]; then kill -TERM "${!test_of_pid[@]}" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop_tests EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for number in $(seq 1 "$count"); do
  if [[ ${names[number - 1]} =~ (^|[./])DISABLED_ ]]; then
    verdicts[number]="Not Run (Disabled)"
    report "$number"
    continue
  fi
  [ ${#test_of_pid[@]} -lt "$jobs" ] || finish_one
  start_test "$number"
done
while [ ${#test_of_pid[@]} -gt 0 ]; do finish_one; done
summary
