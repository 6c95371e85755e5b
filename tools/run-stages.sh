#!/usr/bin/env bash
# Runs the stages of `make test` one after another, in the order given, and
# stops at the first that fails. At the end, passed or failed, a table of
# each stage's time.
#
# Usage: tools/run-stages.sh MAKE STAGE...   (MAKE: the make to run them with)
set -uo pipefail

make=$1
shift
stages=("$@")
times=()
status=0

minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

for stage in "${stages[@]}"; do
  echo "== stage: $stage"
  start=$SECONDS
  $make --no-print-directory "$stage"
  status=$?
  times+=($((SECONDS - start)))
  [ $status -eq 0 ] || break
done

total=0
echo
printf '%-20s %7s  %s\n' stage time result
for index in "${!stages[@]}"; do
  if [ "$index" -lt ${#times[@]} ]; then
    seconds=${times[$index]}
    total=$((total + seconds))
    result=passed
    [ "$index" -eq $((${#times[@]} - 1)) ] && [ $status -ne 0 ] && result=FAILED
    printf '%-20s %7s  %s\n' "${stages[$index]}" "$(minutes "$seconds")" "$result"
  else
    printf '%-20s %7s  %s\n' "${stages[$index]}" - "not run"
  fi
done
printf '%-20s %7s\n' total "$(minutes "$total")"
exit $status
