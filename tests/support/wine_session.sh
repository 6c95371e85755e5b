#!/usr/bin/env bash
# Runs a command with a private, headless wine prefix: made afresh in the
# given folder, wine's debug output off, no Mono or Gecko installers, no
# display. One wine server is kept for the whole command, so that each
# Windows program the command starts takes a fraction of a second; it is
# stopped at the end, however the command ends.
#
# Usage: tests/support/wine_session.sh PREFIX_FOLDER COMMAND [ARGUMENT...]
set -euo pipefail

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

mkdir -p "$1"
WINEPREFIX=$(cd "$1" && pwd)  # wine wants an absolute path
shift
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT

echo "creating the wine prefix $WINEPREFIX"
rm -rf "$WINEPREFIX"
mkdir "$WINEPREFIX"
"$wineserver" -p
log=$(mktemp)
if ! "$wine" wineboot -i >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 2
fi
rm -f "$log"

"$@"
