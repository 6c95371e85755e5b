#!/usr/bin/env bash
# Installs the program into staging folders with `make install DESTDIR=...`,
# runs the installed program, lints the installed manual page, checks that
# the Debian package carries the same program and page, and that
# `make uninstall` removes exactly the files of its own install.
#
# Usage: tests/install/install_test.sh [build folder]   (default build-pkg)
set -euo pipefail

build=${1:-build-pkg}
root=$(cd "$(dirname "$0")/../.." && pwd)
make=${MAKE:-make}
stage=$(mktemp -d)
# The staging folders, and the install records that make keeps for them.
trap 'rm -rf "$stage" "$root/$build/installed$stage"' EXIT

fail() {
  echo "install test: $*" >&2
  exit 1
}

# The result line of one trial: both numbers and the result in 11-character
# fields, after the two prompt lines.
trial() {
  printf ' please enter an integer \n please enter an integer \n'
  printf ' for the integers: %11d and: %11d the result is:  %11d\n' "$1" "$2" "$3"
}

# Runs one program on a table of sessions: input, exit status, standard
# output, standard error.
check_program() {
  local program=$1 input status expected_out expected_err out err actual
  local inputs=(
    '3 6\n5 5\n6 3\n0 4\n1 14\n'
    '3 -6\n'
    '7\n'
  )
  local statuses=(0 1 1)
  local outs=(
    "$(trial 3 6 60; trial 5 5 1; trial 6 3 -1; trial 0 4 0; trial 1 14 1932053504)"
    "$(printf ' please enter an integer \n please enter an integer \n for the integers:           3 and:          -6 the result is:  \n')"
    "$(printf ' please enter an integer \n please enter an integer \n')"
  )
  local errs=(
    ''
    "$(printf '\nraised CONSTRAINT_ERROR : marrowquint:44 range check failed')"
    "$(printf '\nraised ZENTA.IO_EXCEPTIONS.END_ERROR : a-textio:409')"
  )
  for i in "${!inputs[@]}"; do
    input=${inputs[$i]}
    # A trailing x keeps the final line terminators through $( ).
    out=$(printf '%b' "$input" | "$program" 2>"$stage/err"; echo "x$?")
    actual=${out##*x}
    out=${out%x*}
    err=$(cat "$stage/err")
    expected_out="${outs[$i]}"$'\n'
    [ "$actual" = "${statuses[$i]}" ] || fail "$program on '$input': exit status $actual, expected ${statuses[$i]}"
    [ "$out" = "$expected_out" ] || fail "$program on '$input': standard output differs:
$out"
    [ "$err" = "${errs[$i]}" ] || fail "$program on '$input': standard error differs:
$err"
  done
}

# The installed page is the hand-written one, and renders without a single
# warning under both formatters.
check_page() {
  local page=$1
  gzip -dc "$page" > "$stage/marrowquint.1"
  cmp -s "$stage/marrowquint.1" "$root/man/marrowquint.1" || fail "$page is not man/marrowquint.1"
  local lint
  lint=$(mandoc -Tlint "$stage/marrowquint.1" 2>&1) || fail "mandoc -Tlint failed: $lint"
  [ -z "$lint" ] || fail "mandoc -Tlint: $lint"
  lint=$(groff -man -ww -Tutf8 -z "$stage/marrowquint.1" 2>&1) || fail "groff failed: $lint"
  [ -z "$lint" ] || fail "groff -man -ww: $lint"
}

files_under() {
  (cd "$1" && find . -type f | sort)
}

installed='./usr/bin/marrowquint
./usr/share/man/man1/marrowquint.1.gz'

# Two staged installs side by side: each keeps its own record, so removing
# one leaves the other whole.
for destdir in "$stage/first" "$stage/second"; do
  "$make" -C "$root" --no-print-directory install PREFIX=/usr DESTDIR="$destdir" >/dev/null
  [ "$(files_under "$destdir")" = "$installed" ] || fail "install into $destdir wrote: $(files_under "$destdir")"
done
check_program "$stage/first/usr/bin/marrowquint"
check_page "$stage/first/usr/share/man/man1/marrowquint.1.gz"

"$make" -C "$root" --no-print-directory uninstall PREFIX=/usr DESTDIR="$stage/second" >/dev/null
[ -z "$(files_under "$stage/second")" ] || fail "uninstall left: $(files_under "$stage/second")"
[ "$(files_under "$stage/first")" = "$installed" ] || fail "uninstalling the second install touched the first"
"$make" -C "$root" --no-print-directory uninstall PREFIX=/usr DESTDIR="$stage/first" >/dev/null
[ -z "$(files_under "$stage/first")" ] || fail "uninstall left: $(files_under "$stage/first")"
if "$make" -C "$root" --no-print-directory uninstall PREFIX=/usr DESTDIR="$stage/first" >/dev/null 2>&1; then
  fail "a second uninstall of the same location succeeded"
fi

# The package: the same two files under /usr, with the library dependencies
# filled in.
"$make" -C "$root" --no-print-directory package >/dev/null
deb=$(ls "$root/$build"/marrowquint_*.deb)
dpkg-deb -x "$deb" "$stage/deb"
[ "$(files_under "$stage/deb")" = "$installed" ] || fail "$deb holds: $(files_under "$stage/deb")"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "$deb has no dependency on libc6"
check_program "$stage/deb/usr/bin/marrowquint"
check_page "$stage/deb/usr/share/man/man1/marrowquint.1.gz"

echo "install test: passed"
