#!/usr/bin/env bash
# Checks README's figure of the depth a program reaches: the range from 0 to
# that depth completes, and one a level longer ends with the report of an
# exhausted stack. The figure is the one in README's row whose program
# column names the program as README gives it (build-armhf/marrowquint, say).
#
# Usage: tools/check-depth.sh README_PROGRAM PROGRAM [RUNNER...]
#   README_PROGRAM  the program as README's target table names it
#   PROGRAM         the program to run
#   RUNNER          a command put in front of it (an emulator, wine)
set -euo pipefail

if [ $# -lt 2 ]; then
  sed -n 's/^# Usage: //p' "$0" >&2
  exit 2
fi
listed=$1 program=$2
shift 2
readme=$(dirname "$0")/../README.md

# The row's last column, its first number: "2,080,760", "690,836 (under wine 8.0)".
depth=$(awk -F'|' -v name="\`$listed\`" '$5 ~ name { print $6; exit }' "$readme" |
  grep -o '[0-9][0-9,]*' | head -1 | tr -d ,)
if [ -z "$depth" ]; then
  echo "check-depth: README's target table gives no depth for $listed" >&2
  exit 1
fi

# What one trial from 0 to $1 writes, both streams, line ends as LF. The
# next prompt then meets the input's end, which is no matter here. The
# streams go to a file, not a pipe: wine leaves processes of its own
# behind that hold them open.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
trial() {
  printf '0 %s\n' "$1" | "${runner[@]}" "$program" >"$output" 2>&1 || true
  tr -d '\r' <"$output"
}
runner=("$@")
if ! trial "$depth" | grep -q 'the result is:            0$'; then
  echo "check-depth: $listed: README gives $depth, but the range from 0 to $depth does not complete" >&2
  exit 1
fi
if ! trial "$((depth + 1))" | grep -q '^raised STORAGE_ERROR'; then
  echo "check-depth: $listed: README gives $depth, but the range from 0 to $((depth + 1)) completes" >&2
  exit 1
fi
echo "== depth: $listed reaches $depth, as README gives"
