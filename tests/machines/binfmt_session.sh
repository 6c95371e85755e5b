#!/usr/bin/env bash
# Runs a command in a sandbox where the kernel starts a foreign program
# through a binfmt_misc handler, as on a machine with Debian's
# qemu-user-binfmt installed: the program "runs directly", and is in fact
# the emulator. The handler is registered in a binfmt_misc of the sandbox's
# own (a user namespace that maps every id to itself, and a mount namespace),
# so the machine's own handlers are neither used nor changed. Needs root
# and a kernel with sandboxed binfmt_misc mounts (Linux 6.7 or later).
#
# Usage: tests/machines/binfmt_session.sh PROGRAM EMULATOR COMMAND...
#   PROGRAM    a program of the foreign kind: its ELF header's class, byte
#              order and machine choose the programs the handler takes
#   EMULATOR   the interpreter, e.g. /usr/bin/qemu-aarch64 (opened when
#              registered, as Debian's handlers are: flag F)
set -euo pipefail

if [ $# -lt 3 ]; then
  sed -n 's/^# Usage: //p' "$0" >&2
  exit 2
fi
program=$1 emulator=$2
shift 2

# The handler's magic: the ELF header's first 20 bytes, of which the
# identification (but its padding and ABI fields), the type's high byte
# (executable or shared object) and the machine must match.
header=$(od -An -v -tx1 -N20 "$program" | tr -d ' \n')
magic= mask=
for index in $(seq 0 19); do
  magic+="\\x${header:index*2:2}"
  case $index in
    7|8|9|10|11|12|13|14|15) mask+='\x00' ;;
    16) mask+='\xfe' ;;
    *) mask+='\xff' ;;
  esac
done
rule=":marrowquint-foreign:M::$magic:$mask:$emulator:F"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/ready" "$work/go"
# The sandbox: once it has its namespaces it says so, and waits until its
# id maps are written before it goes on.
unshare --user --mount bash -c '
  echo >"$1/ready"; read -r _ <"$1/go"
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  printf "%s" "$2" >/proc/sys/fs/binfmt_misc/register
  shift 2
  exec "$@"' sandbox "$work" "$rule" "$@" &
sandbox=$!
read -r _ <"$work/ready"
echo '0 0 4294967295' >"/proc/$sandbox/uid_map"
echo '0 0 4294967295' >"/proc/$sandbox/gid_map"
echo go >"$work/go"
wait "$sandbox"
