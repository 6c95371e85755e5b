#!/usr/bin/env bash
# Makes the release files, each the same byte for byte whoever makes it from
# the same commit, wherever and whenever:
#
#   tools/package.sh source OUT
#       OUT/marrowquint-VERSION.tar.gz: the last commit's tree (git archive)
#   tools/package.sh all OUT BUILD...
#       a Debian package of each Linux build folder (cpack), a zip of each
#       Windows one, the source archive when this is a git checkout, and
#       OUT/SHA256SUMS of everything it made, for `sha256sum -c`
#
# Every time stamp in a package is SOURCE_DATE_EPOCH: the environment's if
# set, else the time of the last commit (packaging/source-date-epoch in a
# source archive, git in a checkout). The source archive's entries carry the
# last commit's time, whatever SOURCE_DATE_EPOCH says, as git archive gives
# them; its gzip header carries none. The umask, the locale and the time zone are set here,
# so that no file mode, name order or local time comes from whoever runs it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd -P)
umask 022
export LC_ALL=C TZ=UTC0

fail() {
  echo "package: $*" >&2
  exit 1
}

version() {
  sed -n 's/^project(marrowquint VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"
}

# True in a git checkout of this very tree (an unpacked source archive may
# lie inside some other checkout).
git_checkout() {
  [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]
}

source_date_epoch() {
  local stamp
  stamp=$(sed -n 's/^\([0-9][0-9]*\)$/\1/p' "$root/packaging/source-date-epoch")
  if [ -n "$stamp" ]; then
    echo "$stamp"
  elif git_checkout; then
    git -C "$root" log -1 --format=%ct
  else
    fail "no time for the files: this is neither a git checkout nor an unpacked source archive; set SOURCE_DATE_EPOCH"
  fi
}

# make_source OUT: the last commit's tree in one folder marrowquint-VERSION/.
# git archive gives each entry the commit's time, and the modes 644 and 755
# with this umask (its default, 002, would leave files group-writable);
# gzip -n stores no name or time.
make_source() {
  local out=$1 name
  name=marrowquint-$(version)
  git_checkout || fail "the source archive is made from a git checkout"
  if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "package: $name.tar.gz holds the last commit; uncommitted changes are not in it" >&2
  fi
  git -C "$root" -c tar.umask=0022 archive --format=tar --prefix="$name/" HEAD |
    gzip -9 -n >"$out/$name.tar.gz.part"
  mv "$out/$name.tar.gz.part" "$out/$name.tar.gz"
  made+=("$name.tar.gz")
}

# make_deb OUT BUILD WORK: cpack's Debian package of a Linux build folder,
# staged in WORK; prints its name. cpack gives every entry the time
# SOURCE_DATE_EPOCH and the owner root, in sorted order; the modes of the
# folders it stages and of the members it writes come from the umask set
# above.
make_deb() {
  local out=$1 build=$2 work=$3 deb
  cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work.log" 2>&1 ||
    fail "cpack failed for $build: $(cat "$work.log")"
  for deb in "$work"/*.deb; do
    mv "$deb" "$out/"
    basename "$deb"
  done
}

# make_zip OUT BUILD WORK: a Windows build folder's install, stripped, as a
# zip of one folder of the package's name, staged in WORK; prints its
# name. The modes are set (755 for folders and the program, 644 for the
# rest), every time is SOURCE_DATE_EPOCH (strip writes it into the
# program's header too), names go in sorted, and zip -X stores no user or
# group ids. A zip holds local times: the time zone is UTC here.
make_zip() {
  local out=$1 build=$2 work=$3 name
  name=$(cat "$build/package-name.txt")
  cmake --install "$build" --prefix "$work/$name" --strip >"$work.log" 2>&1 ||
    fail "cmake --install failed for $build: $(cat "$work.log")"
  chmod -R u=rwX,go=rX "$work/$name"
  find "$work/$name" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$work" && find "$name" | sort | zip -X -9 -q -@ "$out/$name.zip")
  echo "$name.zip"
}

# make_package OUT BUILD WORK: the package of the build folder BUILD, of
# the kind it was configured for; prints its name.
make_package() {
  local out=$1 build=$2 work=$3
  if [ -f "$build/package-name.txt" ]; then
    make_zip "$out" "$(cd "$build" && pwd -P)" "$work"
  elif [ -f "$build/CPackConfig.cmake" ]; then
    make_deb "$out" "$(cd "$build" && pwd -P)" "$work"
  else
    fail "$build is no build folder to package: no CPackConfig.cmake, no package-name.txt (Windows: configure with -DMARROWQUINT_PACKAGE=ON)"
  fi
}

command=${1:-}
out=${2:-}
case $command in
  source | all) [ -n "$out" ] || fail "usage: $0 source OUT | all OUT BUILD..." ;;
  *) fail "usage: $0 source OUT | all OUT BUILD..." ;;
esac
shift 2
mkdir -p "$out"
out=$(cd "$out" && pwd -P)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(source_date_epoch)
fi
export SOURCE_DATE_EPOCH

made=()
if [ "$command" = source ]; then
  make_source "$out"
  echo "$out/${made[0]}"
  exit 0
fi

# The staging folders of this run.
scratch=$(mktemp -d "$out/staging.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

rm -f "$out"/marrowquint_*.deb "$out"/marrowquint-*.zip "$out"/marrowquint-*.tar.gz "$out/SHA256SUMS"
# The packages are made side by side, each in a process of its own that
# writes the names of what it made into its staging folder's .made file;
# none depends on another.
count=0
jobs=()
for build in "$@"; do
  count=$((count + 1))
  make_package "$out" "$build" "$scratch/$count" >"$scratch/$count.made" &
  jobs+=($!)
done
failed=no
for job in "${jobs[@]}"; do
  wait "$job" || failed=yes
done
[ $failed = no ] || exit 1
for count in $(seq 1 $#); do
  mapfile -t -O ${#made[@]} made <"$scratch/$count.made"
done
if git_checkout; then
  make_source "$out"
else
  echo "package: not a git checkout: no source archive"
fi

(cd "$out" && printf '%s\n' "${made[@]}" | sort | xargs sha256sum -- >SHA256SUMS)
(cd "$out" && cat SHA256SUMS)
