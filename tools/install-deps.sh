#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is
# missing. Each file in tools/deps/ lists the packages of one part of the
# project, one a line. Safe to run again: it does nothing when all are there.
set -euo pipefail
cd "$(dirname "$0")/deps"

missing=()
for package in $(grep -hv '^#' ./*.txt); do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
