#!/usr/bin/env bash
# Installs the Debian packages that a part of the project needs, when any is
# missing. Each file in tools/deps/ lists the packages of one part, one a
# line; a line `architecture: NAME` says that the part needs packages of
# that foreign architecture (e.g. i386), which dpkg is then told of first.
# The arguments name the parts (build, windows, ...), all by default.
# Safe to run again: it does nothing when all are there.
set -euo pipefail
cd "$(dirname "$0")/deps"

lists=()
for part in "$@"; do lists+=("./$part.txt"); done
[ ${#lists[@]} -eq 0 ] && lists=(./*.txt)

if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
# Another install running at the same time (a second make, say) holds the
# package lock for a while; wait for it rather than fail.
apt_get=(apt-get -q -o DPkg::Lock::Timeout=600)

new_architecture=no
for architecture in $(sed -n 's/^architecture: *//p' "${lists[@]}"); do
  if ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
    echo "adding the package architecture $architecture"
    $sudo dpkg --add-architecture "$architecture"
    new_architecture=yes
  fi
done

missing=()
for package in $(grep -hv -e '^#' -e '^architecture:' "${lists[@]}"); do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && [ $new_architecture = no ] && exit 0

$sudo "${apt_get[@]}" update
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive $sudo "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"
