#!/usr/bin/env bash
# Builds the file tree of the project's test machine, the virtual machine
# that runs the 32-bit Windows tests, the i386 programs on a kernel of its
# own and the memory rows on a real cgroup v2: a Debian bookworm amd64
# system with only Debian's essential set, the packages of packages.txt
# beside this script, and init.sh as its init; essential.sh and
# customize.sh shape it on the way.
# Writes into OUTPUT_FOLDER, which must exist:
#   vmlinuz, initrd.img   the kernel and initial ramdisk, that qemu boots
#   root.img              the root file system (ext2), with room to spare
#                         for the wine prefix that the first boot adds
#   build.log             mmdebstrap's output
# Needs the Debian package archive, mmdebstrap and genext2fs; run by root,
# or by any user where user namespaces and uidmap let mmdebstrap map ids.
#
# Usage: tests/machines/test_vm/build.sh OUTPUT_FOLDER
set -euo pipefail

out=$(cd "$1" && pwd)
recipe=$(cd "$(dirname "$0")" && pwd)

packages() {
  grep -v -e '^#' -e '^$' "$recipe/packages.txt" | paste -sd,
}

# Docs, manuals and translations: nothing in the guest reads them.
unread_paths=(/usr/share/doc /usr/share/man /usr/share/info /usr/share/locale
              /usr/share/lintian /usr/share/bug)

# The tree, as a tarball: mmdebstrap writes one as any user, with the
# files' owners as they are inside.
make_tree() {
  local mode=unshare options=()
  [ "$(id -u)" -eq 0 ] && mode=root
  for path in "${unread_paths[@]}"; do options+=("--dpkgopt=path-exclude=$path/*"); done
  mmdebstrap --variant=essential --mode=$mode --architectures=amd64,i386 \
    --include="$(packages)" "${options[@]}" --dpkgopt=force-unsafe-io \
    --essential-hook="$(cat "$recipe/essential.sh")" \
    --customize-hook="upload $recipe/init.sh /sbin/marrowquint-init" \
    --customize-hook="download /vmlinuz $out/vmlinuz" \
    --customize-hook="download /initrd.img $out/initrd.img" \
    --customize-hook="$(cat "$recipe/customize.sh")" \
    bookworm "$out/root.tar" >"$out/build.log" 2>&1 ||
    { tail -30 "$out/build.log" >&2; return 1; }
}

# An ext2 file system from the tarball, owners and all, with room for the
# wine prefix (over a gigabyte) and what a run writes outside its memory.
# The free space is left as holes in the file.
make_file_system() {
  local tar_bytes blocks
  tar_bytes=$(stat -c %s "$out/root.tar")
  blocks=$(((tar_bytes * 11 / 10 + (2 << 30)) / 4096))
  genext2fs -B 4096 -b "$blocks" -i 8192 -m 0 -L root -a "$out/root.tar" "$out/root.img"
  fallocate --dig-holes "$out/root.img"
  rm "$out/root.tar"
}

make_tree
make_file_system
