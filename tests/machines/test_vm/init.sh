#!/bin/sh
# The guest's init (process 1): mounts what wine and the tests need, runs
# the shared folder's run.sh, and powers the machine off whatever happens.
# The host passes a run.sh that runs the tests, or one that finishes the
# image while it is being built. The host boots the kernel with the cgroup
# v1 controllers off: the unified hierarchy alone is mounted, where and as
# a current distribution's init mounts it, so that the memory groups the
# tests make are real cgroup v2 ones.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
mountpoint -q /proc || mount -t proc proc /proc
mountpoint -q /sys || mount -t sysfs sysfs /sys
mountpoint -q /dev || mount -t devtmpfs devtmpfs /dev
mountpoint -q /sys/fs/cgroup ||
  mount -t cgroup2 -o nosuid,nodev,noexec,nsdelegate,memory_recursiveprot cgroup2 /sys/fs/cgroup
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
mkdir -p /share
if modprobe 9pnet_virtio && modprobe 9p &&
   mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 share /share; then
  bash /share/run.sh
  umount /share
else
  echo "guest: the shared folder could not be mounted"
fi
# Read-only before the power goes: the file system is left clean.
sync
mount -o remount,ro / 2>/dev/null
echo o >/proc/sysrq-trigger
while :; do sleep 1; done
