#!/usr/bin/env bash
# Runs the stages of `make test` in the order given, and stops at the first
# that fails. A stage written bg:NAME starts in the background at its place
# and runs beside the stages after it, until a stage named `wait`, which
# waits for every stage started so, shows its output and fails if it
# failed. (The machine's cores are idle for much of such a stage, a virtual
# machine's boot, say; it must build no folder that the stages beside it
# build.) At the end, passed or failed, a table of each stage's time.
#
# Usage: tools/run-stages.sh MAKE STAGE...   (MAKE: the make to run them with)
set -uo pipefail

make=$1
shift
names=()   # each stage, in order, without its bg:
times=()   # each one's seconds, once it has ended
results=() # passed, FAILED, or empty while it has not ended
status=0
background_pids=()
background_indexes=()
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

# Waits for every stage started in the background; 1 if one failed.
join_background() {
  local i index failed=0 stage_status
  for i in "${!background_pids[@]}"; do
    index=${background_indexes[$i]}
    wait "${background_pids[$i]}"
    stage_status=$?
    times[$index]=$(cat "$logs/$index.time")
    echo "== stage (ran in the background): ${names[$index]}"
    cat "$logs/$index.log"
    if [ $stage_status -eq 0 ]; then results[$index]=passed; else results[$index]=FAILED; failed=1; fi
  done
  background_pids=()
  background_indexes=()
  return $failed
}

# Every stage's name first, so that the table lists those not run too.
for stage in "$@"; do
  [ "$stage" = wait ] && continue
  names+=("${stage#bg:}")
  results+=("")
  times+=("")
done

index=0
for stage in "$@"; do
  if [ "$stage" = wait ]; then
    join_background || { status=1; break; }
    continue
  fi
  if [ "${stage#bg:}" != "$stage" ]; then
    echo "== stage: ${stage#bg:} (in the background; its output follows at the next wait)"
    (
      start=$SECONDS
      $make --no-print-directory "${stage#bg:}" >"$logs/$index.log" 2>&1
      stage_status=$?
      echo $((SECONDS - start)) >"$logs/$index.time"
      exit $stage_status
    ) &
    background_pids+=($!)
    background_indexes+=("$index")
    index=$((index + 1))
    continue
  fi
  echo "== stage: $stage"
  start=$SECONDS
  $make --no-print-directory "$stage"
  stage_status=$?
  times[$index]=$((SECONDS - start))
  if [ $stage_status -eq 0 ]; then results[$index]=passed; else results[$index]=FAILED; status=1; break; fi
  index=$((index + 1))
done
# A stage still in the background is waited for, also after a failure.
[ ${#background_pids[@]} -eq 0 ] || join_background || status=1

echo
printf '%-16s %7s  %s\n' stage time result
for index in "${!names[@]}"; do
  if [ -n "${results[$index]}" ]; then
    printf '%-16s %7s  %s\n' "${names[$index]}" "$(minutes "${times[$index]}")" "${results[$index]}"
  else
    printf '%-16s %7s  %s\n' "${names[$index]}" - "not run"
  fi
done
printf '%-16s %7s\n' "wall time" "$(minutes "$SECONDS")"
exit $status
