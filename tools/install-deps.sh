#!/usr/bin/env bash
# Installs the Debian packages that a part of the project needs, when any is
# missing. Each file in tools/deps/ lists the packages of one part, one a
# line; a line `architecture: NAME` says that the part needs packages of
# that foreign architecture (e.g. i386), which dpkg is then told of first.
# The arguments name the parts (build, windows, ...), all by default.
# Safe to run again: it does nothing when all are there.
#
# With --background first, what is missing is installed by a process of its
# own, its output in build-deps/install.log, and the call returns at once:
# `make test` builds and tests the host while the other stages' packages
# come in. Every later call that finds a package of its parts missing waits
# for that install to end before it looks again. Where installing would ask
# for a password, it installs in the foreground instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
cd "$root/tools/deps"

background=no
if [ "${1:-}" = --background ]; then
  background=yes
  shift
fi
lists=()
for part in "$@"; do lists+=("./$part.txt"); done
[ ${#lists[@]} -eq 0 ] && lists=(./*.txt)

if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
# Another install running at the same time (a second make, say) holds the
# package lock for a while; wait for it rather than fail.
apt_get=(apt-get -q -o DPkg::Lock::Timeout=600)
# Held by a background install from its start to its end.
state=$root/build-deps
lock_file=$state/install.lock
log=$state/install.log

# Sets $missing_architectures and $missing_packages: what the lists name
# that this machine does not have.
find_missing() {
  local architecture package
  missing_architectures=() missing_packages=()
  for architecture in $(sed -n 's/^architecture: *//p' "${lists[@]}"); do
    dpkg --print-foreign-architectures | grep -qx "$architecture" || missing_architectures+=("$architecture")
  done
  for package in $(grep -hv -e '^#' -e '^architecture:' "${lists[@]}"); do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing_packages+=("$package")
  done
  [ ${#missing_architectures[@]} -gt 0 ] || [ ${#missing_packages[@]} -gt 0 ]
}

# The lock stays with this shell: no program that the packages' scripts
# leave running may hold it.
install_missing() {
  local architecture
  for architecture in "${missing_architectures[@]}"; do
    echo "adding the package architecture $architecture"
    $sudo dpkg --add-architecture "$architecture" {lock}>&-
  done
  $sudo "${apt_get[@]}" update {lock}>&-
  [ ${#missing_packages[@]} -eq 0 ] && return
  echo "installing: ${missing_packages[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo "${apt_get[@]}" install -y --no-install-recommends \
    "${missing_packages[@]}" {lock}>&-
}

find_missing || exit 0
mkdir -p "$state"
exec {lock}>"$lock_file"

if [ $background = yes ] && { [ -z "$sudo" ] || sudo -n true 2>/dev/null; }; then
  # The lock is taken before this call returns, so no later call can look
  # before the install has begun; the install holds it to its end. In a
  # session of its own, an interrupted make leaves it to finish.
  flock "$lock"
  echo "installing in the background (log: ${log#"$root"/}), the stages that need them" \
    "waiting for it: ${missing_packages[*]}"
  setsid bash -c "$(declare -p sudo apt_get lock missing_architectures missing_packages)
    $(declare -f install_missing)
    install_missing" </dev/null >"$log" 2>&1 &
  exit 0
fi

if ! flock -n "$lock"; then
  echo "waiting for the packages being installed in the background (log: ${log#"$root"/})"
  flock "$lock"
  find_missing || exit 0
  echo "the background install left these missing: ${missing_packages[*]}; installing them now"
fi
install_missing
