#!/usr/bin/env bash
# Runs the end-to-end tests against the 32-bit Windows program inside a
# virtual machine, for hosts whose kernel cannot run 32-bit x86 programs
# (and so cannot run 32-bit wine). The machine is emulated in software by
# qemu, with KVM when /dev/kvm is usable; a run takes a few minutes, two of
# them for making the wine prefix.
#
# The first run builds the machine's image in VM_FOLDER (a few minutes,
# about 2.5 GiB; needs root and the Debian package archive): a Debian
# bookworm amd64 system with wine64 and wine32, whose kernel runs 32-bit
# programs, and the kernel and initial ramdisk to boot it. Later runs reuse
# it; delete the folder to build it afresh. The image is never changed by a
# run: the guest's writes go to a throwaway overlay.
#
# Each run shares a fresh folder VM_FOLDER/run with the guest, holding the
# test program, the two Windows programs and wine_session.sh. The guest
# runs the tests there as tests/support/wine_session.sh does on the host,
# with the windows-x86 environment, writes their output and exit status
# back into that folder, and powers off. The output is shown as it comes;
# the script exits with the tests' status (2 when the guest gave none).
#
# Usage: tests/support/windows32_vm.sh VM_FOLDER TEST_PROGRAM PROGRAM
#          FAULT_PROGRAM [TEST_PROGRAM_ARGUMENT...]
# e.g.   ... build/tests/program_tests build-windows32/marrowquint.exe
#          build-windows32/tests/fault_program/fault_program.exe
#          --gtest_filter='Dialogue.*'
# Host packages: tools/deps/windows32-vm.txt. MARROWQUINT_VM_TIMEOUT limits
# a run in seconds (default 3600).
set -euo pipefail

if [ $# -lt 4 ]; then
  sed -n '/^# Usage/,/^# Host/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
vm=$1 tests=$2 program=$3 fault_program=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
for file in "$tests" "$program" "$fault_program"; do
  [ -f "$file" ] || { echo "windows32_vm: $file: no such file" >&2; exit 2; }
done
mkdir -p "$vm"
vm=$(cd "$vm" && pwd)

# Bumped whenever what goes into the image changes, so that an image made
# by an older version of this script is built again.
image_version=1

# The guest's init: mounts what the tests need, runs the shared folder's
# run.sh, and powers the machine off whatever happens.
guest_init='#!/bin/sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
mountpoint -q /proc || mount -t proc proc /proc
mountpoint -q /sys || mount -t sysfs sysfs /sys
mountpoint -q /dev || mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
mkdir -p /share
if modprobe 9pnet_virtio && modprobe 9p &&
   mount -t 9p -o trans=virtio,version=9p2000.L,msize=1048576 share /share; then
  bash /share/run.sh
else
  echo "guest: the shared folder could not be mounted"
fi
sync
echo o >/proc/sysrq-trigger
while :; do :; done
'

build_image() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "windows32_vm: building the image needs root (debootstrap, chroot)" >&2
    exit 2
  fi
  local work="$vm/image.tmp"
  local root="$work/root"
  rm -rf "$work"
  mkdir -p "$work"
  echo "== building the virtual machine's image in $vm (a few minutes)"
  debootstrap --variant=minbase bookworm "$root" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log" >&2; exit 2; }
  # The chroot's package installs must not start services, and need the
  # kernel's file systems.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"
  mount -t proc proc "$root/proc"
  trap 'umount "'"$root"'/proc" 2>/dev/null || true' EXIT
  chroot "$root" dpkg --add-architecture i386
  {
    chroot "$root" apt-get -q update &&
      DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get -q install -y \
        --no-install-recommends linux-image-amd64 wine wine64 wine32:i386 &&
      chroot "$root" apt-get clean
  } >"$work/install.log" 2>&1 || { tail -20 "$work/install.log" >&2; exit 2; }
  umount "$root/proc"
  trap - EXIT
  rm "$root/usr/sbin/policy-rc.d"
  printf '%s' "$guest_init" >"$root/sbin/marrowquint-init"
  chmod 755 "$root/sbin/marrowquint-init"
  cp "$root"/boot/vmlinuz-* "$work/vmlinuz"
  cp "$root"/boot/initrd.img-* "$work/initrd.img"
  rm -rf "$root"/boot/*
  mkfs.ext4 -q -F -L root -d "$root" "$work/root.img" 4G >/dev/null
  rm -rf "$root"
  mv "$work/vmlinuz" "$work/initrd.img" "$work/root.img" "$vm/"
  echo "$image_version" >"$vm/image-version"
  rm -rf "$work"
  echo "== image built"
}

if [ ! -f "$vm/root.img" ] || [ "$(cat "$vm/image-version" 2>/dev/null)" != "$image_version" ]; then
  rm -f "$vm/root.img" "$vm/image-version"
  build_image
fi

run="$vm/run"
rm -rf "$run"
mkdir -p "$run"
cp "$tests" "$run/program_tests"
cp "$program" "$run/marrowquint.exe"
cp "$fault_program" "$run/fault_program.exe"
cp "$here/wine_session.sh" "$run/wine_session.sh"
arguments=""
for argument in "$@"; do arguments+=" $(printf '%q' "$argument")"; done
touch "$run/output.log"
# The guest works on copies in its own memory: wine's prefix is quicker
# there, and the shared folder only carries the results back.
cat >"$run/run.sh" <<EOF
mkdir /tmp/marrowquint
cp /share/program_tests /share/*.exe /share/wine_session.sh /tmp/marrowquint/
cd /tmp/marrowquint
{
  if ! ./program_tests --gtest_list_tests >/dev/null; then
    echo "windows32_vm: the test program does not run in the guest"
    echo 2 >/share/status
    exit
  fi
  ./wine_session.sh /tmp/marrowquint/wineprefix env MARROWQUINT_TARGET=windows-x86 \\
    MARROWQUINT_PROGRAM=/tmp/marrowquint/marrowquint.exe \\
    MARROWQUINT_FAULT_PROGRAM=/tmp/marrowquint/fault_program.exe \\
    MARROWQUINT_RUNNER=/usr/lib/wine/wine ./program_tests$arguments
  echo \$? >/share/status.new
} >/share/output.log 2>&1
mv /share/status.new /share/status
EOF

if [ -w /dev/kvm ]; then accel=kvm; else accel=tcg; fi
echo "== end-to-end tests: windows-x86, under wine in a virtual machine ($accel)"
# A CPU model with fewer features than qemu's "max": under that one, wine64
# is killed as soon as it starts.
qemu-system-x86_64 -machine q35,accel=$accel -cpu Nehalem -smp "$(nproc)" -m 4096 \
  -display none -no-reboot -nic none -serial "file:$run/console.log" \
  -kernel "$vm/vmlinuz" -initrd "$vm/initrd.img" \
  -append "console=ttyS0 root=/dev/vda rw init=/sbin/marrowquint-init quiet panic=-1" \
  -drive "file=$vm/root.img,format=raw,if=virtio,snapshot=on" \
  -virtfs "local,path=$run,mount_tag=share,security_model=none,id=share" &
qemu=$!
trap 'kill $qemu 2>/dev/null || true' EXIT
tail -n +1 -f --pid=$qemu "$run/output.log" &
tail=$!
deadline=$((SECONDS + ${MARROWQUINT_VM_TIMEOUT:-3600}))
while kill -0 $qemu 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 1; done
if kill -0 $qemu 2>/dev/null; then
  echo "windows32_vm: the virtual machine ran out of time; stopped" >&2
  kill $qemu
fi
wait $qemu || true
wait $tail || true
trap - EXIT

if [ ! -f "$run/status" ]; then
  echo "windows32_vm: the guest gave no test status; its console said:" >&2
  tail -30 "$run/console.log" >&2
  exit 2
fi
exit "$(cat "$run/status")"
