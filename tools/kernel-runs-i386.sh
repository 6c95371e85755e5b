#!/usr/bin/env bash
# Exits 0 where this machine's kernel runs 32-bit x86 Linux programs itself
# (an x86-64 kernel with IA-32 emulation built in and on), 1 elsewhere.
# It runs the smallest such program, which only exits: 91 bytes, written
# here, so that nothing need be installed to ask (no 32-bit C library, no
# cross compiler). Where the kernel cannot, the exec fails ("Exec format
# error"); a binfmt_misc handler for i386 would run it under an emulator,
# so the machine's handlers for it are looked at first.
set -uo pipefail

for handler in /proc/sys/fs/binfmt_misc/*i386*; do
  [ -e "$handler" ] && grep -qx enabled "$handler" 2>/dev/null && exit 1
done

# In the current folder, where the project's own programs run, rather than
# in /tmp, which may be mounted noexec: that would read as "cannot".
program=$(mktemp ./.kernel-runs-i386.XXXXXX 2>/dev/null || mktemp)
trap 'rm -f "$program"' EXIT
# An ELF header, one loadable segment, and: xor ebx,ebx; xor eax,eax;
# inc eax; int 0x80 (exit with status 0).
printf '%b' '\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'\
'\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00'\
'\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00'\
'\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x5b\x00\x00\x00\x5b\x00\x00\x00'\
'\x05\x00\x00\x00\x00\x10\x00\x00\x31\xdb\x31\xc0\x40\xcd\x80' >"$program"
chmod 700 "$program"
"$program" 2>/dev/null || exit 1
