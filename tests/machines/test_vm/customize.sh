# Run by build.sh as the last step of the image's file tree, after the
# packages are in, with the tree's root folder as $1 (as root, or as root
# of the namespace that builds it). The kernel and its initial ramdisk are
# already copied out: qemu boots them directly.
set -eu
root=$1

chmod 755 "$root/sbin/marrowquint-init"
rm -rf "$root"/boot/* "$root"/vmlinuz* "$root"/initrd.img*

# Only the kernel modules that the guest's init loads, with those they
# need (1.3 MB): the others are nearly 400 MB that the guest never reads.
for modules in "$root"/lib/modules/*; do
  version=${modules##*/}
  chroot "$root" modprobe --set-version "$version" --show-depends -a \
      9pnet_virtio 9p crc32c |
    sed -n "s|^insmod /lib/modules/$version/||p" | sed 's/ .*//' | sort -u >"$root/tmp/keep"
  (cd "$modules" && find kernel -name '*.ko*' | sort >"$root/tmp/all")
  (cd "$modules" && comm -23 "$root/tmp/all" "$root/tmp/keep" | xargs rm -f)
  find "$modules/kernel" -type d -empty -delete
  chroot "$root" depmod "$version"
  rm "$root/tmp/keep" "$root/tmp/all"
done

# Nothing that a booted guest reads again.
rm -rf "$root"/var/cache/debconf/*-old "$root"/var/log/*
