#!/usr/bin/env bash
# Makes every release file a second time and compares it with the first,
# byte for byte: `make package` again, later, into other folders, where each
# target is configured and compiled afresh (a build path or a time that
# found its way into a program would show), with another umask, locale and
# time zone than the first run had.
#
# Usage: tests/install/reproducible_test.sh [package folder]
#   (default build-pkg, where `make package` has made the first files)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd -P)
make=${MAKE:-make}
cd "$root"
first=$(cd "${1:-build-pkg}" && pwd -P)
again=$(mktemp -d "$first/reproduce.XXXXXX")
trap 'rm -rf "$again"' EXIT

fail() {
  echo "reproducible test: $*" >&2
  exit 1
}

# The release files of a package folder.
released() {
  (cd "$1" && ls -1 marrowquint[_-]* SHA256SUMS | LC_ALL=C sort)
}

# Another of each than this run has; the time zone is 14 hours ahead of UTC.
if [ "$(umask)" = 0077 ]; then other_umask=0022; else other_umask=0077; fi
if [ "$(locale charmap 2>/dev/null)" = UTF-8 ]; then other_locale=C; else other_locale=C.UTF-8; fi
other_tz=XXX-14

echo "reproducible test: making every package again in $again (umask $other_umask, LC_ALL=$other_locale, TZ=$other_tz)"
(
  umask "$other_umask"
  export LC_ALL=$other_locale TZ=$other_tz
  "$make" --no-print-directory package PKG_BUILD="$again" BUILD="$again/build" ARM64_BUILD="$again/build-arm64" \
    WINDOWS_BUILD="$again/build-windows" WINDOWS32_BUILD="$again/build-windows32"
) >"$again/make.log" 2>&1 || fail "make package into $again failed: $(tail -20 "$again/make.log")"

[ "$(released "$again")" = "$(released "$first")" ] ||
  fail "the second run made other files: $(released "$again")"
differ=()
for file in $(released "$first"); do
  cmp -s "$first/$file" "$again/$file" || differ+=("$file")
done
[ ${#differ[@]} -eq 0 ] || fail "these differ from one run to the other: ${differ[*]}"
echo "reproducible test: $(released "$first" | wc -l) files the same byte for byte: $(released "$first" | tr '\n' ' ')"
