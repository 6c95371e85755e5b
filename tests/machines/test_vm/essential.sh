# Run by build.sh once Debian's essential set is in the image's file tree,
# before the other packages, with the tree's root folder as $1. The kernel's
# initial ramdisk is to hold only the modules that mount the root file
# system: small, it is quick to load, and the machine probes no devices it
# does not use.
set -eu
root=$1
mkdir -p "$root/etc/initramfs-tools/conf.d" "$root/etc/initramfs-tools/hooks"
echo MODULES=list >"$root/etc/initramfs-tools/conf.d/marrowquint"
cat >"$root/etc/initramfs-tools/hooks/marrowquint" <<'HOOK'
#!/bin/sh
[ "$1" = prereqs ] && exit 0
. /usr/share/initramfs-tools/hook-functions
manual_add_modules virtio_pci virtio_blk ext4 crc32c_generic
HOOK
chmod 755 "$root/etc/initramfs-tools/hooks/marrowquint"
