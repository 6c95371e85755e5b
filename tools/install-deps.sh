#!/usr/bin/env bash
# Installs the Debian packages that a part of the project needs, when any is
# missing. Each file in tools/deps/ lists the packages of one part, one a
# line; the arguments name the parts (build, windows, ...), all by default.
# Safe to run again: it does nothing when all are there.
set -euo pipefail
cd "$(dirname "$0")/deps"

lists=()
for part in "$@"; do lists+=("./$part.txt"); done
[ ${#lists[@]} -eq 0 ] && lists=(./*.txt)

missing=()
for package in $(grep -hv '^#' "${lists[@]}"); do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
