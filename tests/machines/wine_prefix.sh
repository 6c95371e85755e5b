#!/usr/bin/env bash
# Makes a new wine prefix at PREFIX, for the settings in the environment
# (WINEDEBUG, WINEDLLOVERRIDES, no display), as a whole copy of a template
# prefix kept in a cache that every clone on the machine shares. The first
# run for a set of wine packages and settings makes the template with
# wineboot (some six seconds); each later one copies it (a second or
# two). A copy, not links: nothing that a session writes into its prefix
# reaches the template. No wine server is left running for PREFIX.
#
# The template is named by a hash of the installed wine packages (dpkg)
# and of WINEDLLOVERRIDES, so that another wine, or other settings, make
# another one; making one removes the others, once no run is using them.
# Where there is no cache (no home folder) or it cannot be written,
# wineboot makes PREFIX itself.
#
# Usage: tests/machines/wine_prefix.sh PREFIX
#   MARROWQUINT_WINE_PREFIX_CACHE: the cache
#   (default $XDG_CACHE_HOME/marrowquint/wine-prefix, or ~/.cache/...)
set -euo pipefail

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

[ $# -eq 1 ] || { sed -n 's/^# Usage: //p' "$0" >&2; exit 2; }
prefix=$1
cache=${MARROWQUINT_WINE_PREFIX_CACHE:-}
if [ -z "$cache" ] && [ -n "${XDG_CACHE_HOME:-${HOME:-}}" ]; then
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/marrowquint/wine-prefix
fi

# make_with_wineboot FOLDER: a prefix made in FOLDER with a server of its
# own, and that server stopped once every write is done. Wine's server folder goes
# under FOLDER's parent, as TMPDIR. Wine64 starts without address
# randomisation, as the test runner starts it: with a randomised heap it may
# find its shared user data page at 0x7ffe0000 taken and exit 1 at once.
make_with_wineboot() {
  local log
  log=$(mktemp)
  mkdir "$1"
  if ! (export WINEPREFIX=$1 TMPDIR=$(dirname "$1")
        status=0
        "$wineserver" -p && setarch "$(uname -m)" -R "$wine" wineboot -i || status=$?
        "$wineserver" -k
        "$wineserver" -w
        exit $status) >"$log" 2>&1; then
    echo "wine_prefix: wineboot failed in $1:" >&2
    cat "$log" >&2
    rm -f "$log"
    exit 2
  fi
  rm -f "$log"
}

template_name() {
  {
    echo "${WINEDLLOVERRIDES:-}"
    dpkg-query -W -f='${Package}:${Architecture} ${Version} ${db:Status-Abbrev}\n' 'wine*' 'libwine*'
  } | LC_ALL=C sort | sha256sum | cut -c1-16
}

# Removes every template but $1, and what killed runs left, while no other
# run builds or copies one (they hold the lock shared).
remove_others() {
  local lock folder
  exec {lock}>"$cache/lock"
  if flock -n -x "$lock"; then
    for folder in "$cache"/prefix-* "$cache"/building.*; do
      [ -e "$folder" ] && [ "$folder" != "$1" ] || continue
      rm -rf "$folder"
    done
  fi
  exec {lock}>&-
}

name=$(template_name 2>/dev/null) || name=
if [ -z "$name" ] || [ -z "$cache" ] || ! mkdir -p "$cache" 2>/dev/null || ! touch "$cache/lock" 2>/dev/null; then
  make_with_wineboot "$prefix"
  exit 0
fi
template=$cache/prefix-$name
exec {lock}>"$cache/lock"
flock -s "$lock"
built=no
if [ ! -d "$template" ]; then
  building=$(mktemp -d "$cache/building.XXXXXX")
  trap 'rm -rf "$building"' EXIT
  make_with_wineboot "$building/prefix"
  # Another run may have put its own in place first: either is as good.
  mv -T "$building/prefix" "$template" 2>/dev/null || true
  rm -rf "$building"
  trap - EXIT
  built=yes
fi
cp -a "$template" "$prefix"
exec {lock}>&-
if [ $built = yes ]; then remove_others "$template"; fi
