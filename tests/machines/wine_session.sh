#!/usr/bin/env bash
# Runs a command with a private, headless wine prefix: wine's debug output
# off but for its errors about memory (err+virtual: a start that fails
# there says why on standard error, and a normal run prints none), no Mono
# or Gecko installers, no display. The prefix and the wine server's folder
# are in a new folder made inside the given one, which is the command's
# $TMPDIR too, and which is removed at the end with all it holds; nothing
# else in the given folder is touched. One wine server is kept for the
# whole command, so that each Windows program the command starts takes a
# fraction of a second; it is stopped at the end, however the command
# ends. The command's exit status is the script's.
#
# The prefix is copied from $MARROWQUINT_WINE_PREFIX_TEMPLATE when that
# names a prefix made before with the same settings (an emulated machine
# has one in its image), else made by tests/machines/wine_prefix.sh: a copy
# of the template that it keeps for this machine's wine.
#
# Usage: tests/machines/wine_session.sh FOLDER COMMAND [ARGUMENT...]
set -euo pipefail

wineserver=/usr/lib/wine/wineserver64

if [ $# -lt 2 ]; then
  sed -n 's/^# Usage: //p' "$0" >&2
  exit 2
fi
mkdir -p "$1"
session=$(mktemp -d "$(cd "$1" && pwd)/wine_session.XXXXXX")  # absolute, as wine wants
shift
export WINEPREFIX=$session/prefix
# Wine makes a folder for its server's socket under $TMPDIR and never
# removes it; every wine process of the session must look for it in the
# same place. In the session's folder, it goes with the session.
export TMPDIR=$session
export WINEDEBUG=-all,err+virtual
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

end_session() {
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true  # no writes into the prefix from here on
  rm -rf "$session"
}
trap end_session EXIT
# Stopped by a signal, the script still ends the session.
trap 'exit 130' INT
trap 'exit 143' TERM

template=${MARROWQUINT_WINE_PREFIX_TEMPLATE:-}
if [ -n "$template" ]; then
  # On the template's file system, its files are hard-linked: a prefix is
  # mostly a gigabyte of copies of wine's own libraries, which a session
  # does not write. The registry files, which wine rewrites in place, are
  # copied all the same.
  echo "copying the wine prefix $template to $WINEPREFIX"
  if [ "$(stat -c %d "$template")" = "$(stat -c %d "$session")" ]; then
    cp -a --link "$template" "$WINEPREFIX"
    for registry in "$template"/*.reg; do
      cp -a --remove-destination "$registry" "$WINEPREFIX/"
    done
  else
    cp -a "$template" "$WINEPREFIX"
  fi
  "$wineserver" -p
else
  echo "making the wine prefix $WINEPREFIX"
  "$(dirname "$0")/wine_prefix.sh" "$WINEPREFIX"
  "$wineserver" -p
fi

"$@"
