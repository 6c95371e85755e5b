#!/usr/bin/env bash
# Makes every release file a second time and compares it with the first,
# byte for byte: `make package` again, in a copy of this source tree
# in another folder, where every target is configured and compiled on its
# own (a source or build path, or a time, that found its way into a program
# would show), with another umask, locale and time zone than the first run
# has.
#
# The copy, build-pkg/reproduce/marrowquint, stays between runs with its
# build folders: the first run in a tree builds everything there, and a
# later one only what changed since, as in the tree itself. Every package
# is made again from those builds each time.
#
# The second making does not need the first files, so a caller may run it
# alongside the first (--make-again) and compare once both are made
# (--compare).
#
# Usage: tests/install/reproducible_test.sh [--make-again | --compare] [package folder]
#   (default build-pkg, where `make package` makes the first files; with
#   neither option, makes the files again and compares)
set -euo pipefail

steps="make compare"
case ${1:-} in
  --make-again) steps=make; shift ;;
  --compare) steps=compare; shift ;;
esac
root=$(cd "$(dirname "$0")/../.." && pwd -P)
make=${MAKE:-make}
cd "$root"
mkdir -p "${1:-build-pkg}"
first=$(cd "${1:-build-pkg}" && pwd -P)
again=$first/reproduce
copy="$again/marrowquint"
mkdir -p "$again"

fail() {
  echo "reproducible test: $*" >&2
  exit 1
}

# The packages and the source archive in a package folder. (SHA256SUMS
# lists them; the install test checks it.)
released() {
  (cd "$1" && ls -1 marrowquint[_-]* | LC_ALL=C sort)
}

# The copy: the tree as it is, uncommitted changes too, without build
# folders, fuzzing work or git. Each file keeps its time, so that what did
# not change is not built again; a file gone from the tree goes from the
# copy too. As no git checkout, it takes the commit time from
# packaging/source-date-epoch, written in here as git archive would.
source_files() {
  (cd "$1" && find . \( -path './build*' -o -path ./.git -o -path ./fuzz/corpus-work \) -prune \
    -o -type f -print | LC_ALL=C sort)
}

copy_tree() {
  mkdir -p "$copy"
  LC_ALL=C comm -13 <(source_files "$root") <(source_files "$copy") | (cd "$copy" && xargs -r rm -f --)
  tar -C "$root" --exclude='./build*' --exclude=./.git --exclude=./fuzz/corpus-work -cf - . | tar -C "$copy" -xf -
  if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
    sed -i "s/^\\\$Format:%ct\\\$\$/$(git -C "$root" log -1 --format=%ct)/" "$copy/packaging/source-date-epoch"
  fi
}

# Every package made in the copy, with another umask, locale and time zone
# than this run has; the time zone is 14 hours ahead of UTC.
make_again() {
  local other_umask other_locale other_tz=XXX-14 variable
  if [ "$(umask)" = 0077 ]; then other_umask=0022; else other_umask=0077; fi
  if [ "$(locale charmap 2>/dev/null)" = UTF-8 ]; then other_locale=C; else other_locale=C.UTF-8; fi
  copy_tree
  echo "reproducible test: making every package again in $copy (umask $other_umask, LC_ALL=$other_locale, TZ=$other_tz)"
  # A distribution's flags in the environment (dpkg-buildflags) map the
  # tree's own folder away in the debug information, -ffile-prefix-map=TREE=.:
  # the second tree is built with its own folder mapped instead, as flags
  # made in it would have it.
  local flag_variables=(CFLAGS CXXFLAGS CPPFLAGS LDFLAGS OBJCFLAGS OBJCXXFLAGS FFLAGS FCFLAGS)
  (
    umask "$other_umask"
    export LC_ALL=$other_locale TZ=$other_tz
    for variable in "${flag_variables[@]}"; do
      if [ -n "${!variable:-}" ]; then export "$variable=${!variable//$root/$copy}"; fi
    done
    # Cold, as the first tree's packages are: no object from a compiler cache.
    "$make" -C "$copy" --no-print-directory package COMPILER_CACHE=off
    # The source archive comes from git, in this tree.
    if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
      tools/package.sh source "$copy/build-pkg"
    fi
  ) >"$again/make.log" 2>&1 || fail "making the packages again in $copy failed: $(tail -20 "$again/make.log")"
}

compare() {
  local differ=() file
  [ "$(released "$copy/build-pkg")" = "$(released "$first")" ] ||
    fail "the second run made other files: $(released "$copy/build-pkg")"
  for file in $(released "$first"); do
    cmp -s "$first/$file" "$copy/build-pkg/$file" || differ+=("$file")
  done
  [ ${#differ[@]} -eq 0 ] || fail "these differ from one run to the other: ${differ[*]}"
  echo "reproducible test: the same byte for byte: $(released "$first" | tr '\n' ' ')"
}

for step in $steps; do
  case $step in
    make) make_again ;;
    compare) compare ;;
  esac
done
