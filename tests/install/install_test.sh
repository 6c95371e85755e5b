#!/usr/bin/env bash
# Installs the program into staging folders with `make install DESTDIR=...`,
# runs the installed program, lints the installed manual page, checks the
# copyright file and the changelog, and checks that `make uninstall` removes
# exactly the files of its own install. Then builds every package with
# `make package` and checks each one:
#
# - the Debian packages (the host's, amd64, and one for each architecture
#   of mk/linux-cross.mk, whose table make passes in LINUX_ARCHITECTURES):
#   their files and control fields, and that the program, linked whole,
#   loads no library and the package depends on nothing; the program from
#   each is run, the other architectures' under qemu; lintian, at its
#   default settings, reports no error and no warning;
# - the Windows zips (x64, x86): their files, the README's and the
#   licence's CR LF line ends, the HTML page, how the program is linked;
#   the program from each is run under wine, where every LF it writes comes
#   out as CR LF;
# - the source archive: unpacked, it builds and runs the program without
#   git; SHA256SUMS lists every file made, and each checks.
#
# As root, the host's Debian package is also installed with dpkg, run, read
# with man and removed again, leaving nothing behind. Beside all of this,
# every package is made a second time elsewhere; at the end it is compared
# byte for byte (reproducible_test.sh).
#
# Usage: LINUX_ARCHITECTURES='ROW...' tests/install/install_test.sh [build folder]
#   (default build-pkg; ROW as in mk/linux-cross.mk: debian:triplet:processor:qemu:pages)
set -euo pipefail

[ -n "${LINUX_ARCHITECTURES:-}" ] || {
  echo "install test: LINUX_ARCHITECTURES is not set (make install-test sets it)" >&2
  exit 2
}

build=${1:-build-pkg}
root=$(cd "$(dirname "$0")/../.." && pwd -P)
make=${MAKE:-make}
stage=$(mktemp -d)
# What the tools run here leave in the temporary folder (lintian's caches,
# wine's server folder) goes with the staging folders.
export TMPDIR=$stage
wineserver=
dpkg_installed=no
# What runs beside the checks: the process group of each by name.
declare -A background=()
cleanup() {
  local group
  for group in "${background[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
  wait
  if [ -n "$wineserver" ]; then "$wineserver" -k >/dev/null 2>&1 || true; fi
  # A package that this test installed, if it stopped before removing it.
  if [ $dpkg_installed = yes ]; then dpkg -r marrowquint >/dev/null 2>&1 || true; fi
  # The staging folders, and the install records that make keeps for them.
  rm -rf "$stage" "$root/$build/installed$stage"
}
trap cleanup EXIT
notes=()

fail() {
  echo "install test: $*" >&2
  exit 1
}

# start_in_background NAME COMMAND...: runs COMMAND beside what follows, in
# a process group of its own (job control is on while it starts), so that
# cleanup can stop all of it; its output goes to $stage/NAME.log.
start_in_background() {
  local name=$1
  shift
  set -m
  "$@" </dev/null >"$stage/$name.log" 2>&1 &
  set +m
  background[$name]=$!
}

# finish_background NAME: waits for it, and returns its status.
finish_background() {
  local group=${background[$1]} status=0
  wait "$group" || status=$?
  unset "background[$1]"
  return $status
}

# The result line of one trial: both numbers and the result in 11-character
# fields, after the two prompt lines.
trial() {
  printf ' please enter an integer \n please enter an integer \n'
  printf ' for the integers: %11d and: %11d the result is:  %11d\n' "$1" "$2" "$3"
}

# check_program LINE_END COMMAND...: runs the program (COMMAND, which may
# start with an emulator) on a table of sessions: input, exit status,
# standard output, standard error. With LINE_END crlf, every LF of the
# expected output and report is written as CR LF.
check_program() {
  local line_end=$1 input status expected_out expected_err out err actual
  shift
  local inputs=(
    '3 6\n5 5\n6 3\n0 4\n1 14\n'
    '3 -6\n'
    '7\n'
    '1 100001\n'
  )
  local statuses=(0 1 1 1)
  local outs=(
    "$(trial 3 6 60; trial 5 5 1; trial 6 3 -1; trial 0 4 0; trial 1 14 1932053504)"
    "$(printf ' please enter an integer \n please enter an integer \n for the integers:           3 and:          -6 the result is:  \n')"
    "$(printf ' please enter an integer \n please enter an integer \n')"
    # A range of 100000 numbers takes 100000 levels of recursion: more than
    # the default stack of a Windows program holds.
    "$(trial 1 100001 0; printf ' please enter an integer \n')"
  )
  local errs=(
    ''
    "$(printf '\nraised CONSTRAINT_ERROR : marrowquint:44 range check failed')"
    "$(printf '\nraised ZENTA.IO_EXCEPTIONS.END_ERROR : a-textio:409')"
    "$(printf '\nraised ZENTA.IO_EXCEPTIONS.END_ERROR : a-textio:409')"
  )
  for i in "${!inputs[@]}"; do
    input=${inputs[$i]}
    # A trailing x keeps the final line terminators through $( ).
    out=$(printf '%b' "$input" | "$@" 2>"$stage/err"; echo "x$?")
    actual=${out##*x}
    out=${out%x*}
    err=$(cat "$stage/err"; echo x)
    err=${err%x}
    expected_out="${outs[$i]}"$'\n'
    expected_err=${errs[$i]}
    [ -z "$expected_err" ] || expected_err+=$'\n'
    if [ "$line_end" = crlf ]; then
      expected_out=${expected_out//$'\n'/$'\r\n'}
      expected_err=${expected_err//$'\n'/$'\r\n'}
    fi
    [ "$actual" = "${statuses[$i]}" ] || fail "$* on '$input': exit status $actual, expected ${statuses[$i]}"
    [ "$out" = "$expected_out" ] || fail "$* on '$input': standard output differs:
$(printf '%s' "$out" | od -c | tail -5)"
    [ "$err" = "$expected_err" ] || fail "$* on '$input': standard error differs:
$(printf '%s' "$err" | od -c | tail -5)"
  done
}

# The installed page is the hand-written one, and renders without a single
# warning under both formatters.
check_page() {
  local page=$1
  gzip -dc "$page" > "$stage/marrowquint.1"
  cmp -s "$stage/marrowquint.1" "$root/man/marrowquint.1" || fail "$page is not man/marrowquint.1"
  local lint
  lint=$(mandoc -Tlint "$stage/marrowquint.1" 2>&1) || fail "mandoc -Tlint failed: $lint"
  [ -z "$lint" ] || fail "mandoc -Tlint: $lint"
  lint=$(groff -man -ww -Tutf8 -z "$stage/marrowquint.1" 2>&1) || fail "groff failed: $lint"
  [ -z "$lint" ] || fail "groff -man -ww: $lint"
}

files_under() {
  (cd "$1" && find . -type f | LC_ALL=C sort)
}

# check_crlf FILE: CR LF at the end of every line, the last one too, and no
# LF alone.
check_crlf() {
  [ "$(grep -c -v $'\r$' "$1")" = 0 ] || fail "$1 has lines without CR LF"
  [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "$1 does not end with CR LF"
}

# The copyright file is in Debian's machine-readable format and holds the
# copyright line and the licence text of LICENSE, for the licence it names;
# the changelog is CHANGELOG.
check_docs() {
  local docs=$1/usr/share/doc/marrowquint
  local copyright=$docs/copyright
  [ "$(head -n 1 "$copyright")" = 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] ||
    fail "$copyright is not in the machine-readable format"
  [ "$(sed -n 's/^Copyright: //p' "$copyright")" = "$(sed -n 's/^Copyright (c) //p' "$root/LICENSE")" ] ||
    fail "$copyright: its Copyright line is not the one of LICENSE"
  [ "$(sed -n 's/^License: //p' "$copyright" | sort -u)" = Expat ] || fail "$copyright names another licence than Expat (MIT)"
  # The text of the last paragraph, the licence's, without its indent.
  tac "$copyright" | sed '/^License: /q' | tac | tail -n +2 | sed -e 's/^ //' -e 's/^\.$//' >"$stage/licence"
  sed -n '/^Permission/,$p' "$root/LICENSE" | cmp -s - "$stage/licence" ||
    fail "$copyright: the licence text is not the one of LICENSE"
  gzip -dc "$docs/changelog.gz" | cmp -s - "$root/CHANGELOG" || fail "$docs/changelog.gz is not CHANGELOG"
}

# Every package made a second time, in a tree of its own: it takes longest,
# and needs nothing from the checks, so it runs beside them from the start
# and is compared at the end.
start_in_background reproducible env MAKE="$make" "$root/tests/install/reproducible_test.sh" \
  --make-again "$root/$build"

installed='./usr/bin/marrowquint
./usr/share/doc/marrowquint/changelog.gz
./usr/share/doc/marrowquint/copyright
./usr/share/man/man1/marrowquint.1.gz'

# Two staged installs side by side: each keeps its own record, so removing
# one leaves the other whole.
for destdir in "$stage/first" "$stage/second"; do
  "$make" -C "$root" --no-print-directory install PREFIX=/usr DESTDIR="$destdir" >/dev/null
  [ "$(files_under "$destdir")" = "$installed" ] || fail "install into $destdir wrote: $(files_under "$destdir")"
done
check_program lf "$stage/first/usr/bin/marrowquint"
check_page "$stage/first/usr/share/man/man1/marrowquint.1.gz"
check_docs "$stage/first"

"$make" -C "$root" --no-print-directory uninstall PREFIX=/usr DESTDIR="$stage/second" >/dev/null
[ -z "$(files_under "$stage/second")" ] || fail "uninstall left: $(files_under "$stage/second")"
[ "$(files_under "$stage/first")" = "$installed" ] || fail "uninstalling the second install touched the first"
"$make" -C "$root" --no-print-directory uninstall PREFIX=/usr DESTDIR="$stage/first" >/dev/null
[ -z "$(files_under "$stage/first")" ] || fail "uninstall left: $(files_under "$stage/first")"
if "$make" -C "$root" --no-print-directory uninstall PREFIX=/usr DESTDIR="$stage/first" >/dev/null 2>&1; then
  fail "a second uninstall of the same location succeeded"
fi

# ---------------------------------------------------------------------------
# The packages: one of each kind, and the source archive in a git checkout,
# every name and version from the project version, which the manual page and
# the changelog's latest entry name too.

"$make" -C "$root" --no-print-directory package >/dev/null
version=$(sed -n 's/^project(marrowquint VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
released="marrowquint-$version-windows-x64.zip
marrowquint-$version-windows-x86.zip
marrowquint-$version.tar.gz
marrowquint_${version}_amd64.deb"
for row in $LINUX_ARCHITECTURES; do
  released+=$'\n'"marrowquint_${version}_${row%%:*}.deb"
done
released=$(LC_ALL=C sort <<<"$released")
git_checkout=yes
if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" != "$root" ]; then
  git_checkout=no
  released=$(grep -v '\.tar\.gz$' <<<"$released")
fi
[ "$(cd "$root/$build" && ls -1 marrowquint[_-]* | LC_ALL=C sort)" = "$released" ] ||
  fail "make package left: $(cd "$root/$build" && ls marrowquint[_-]*)"
grep -q "^\.TH MARROWQUINT 1 .* \"marrowquint $version\"" "$root/man/marrowquint.1" ||
  fail "man/marrowquint.1 does not name version $version in its .TH line"
[ "$(dpkg-parsechangelog -l "$root/CHANGELOG" -S Version)" = "$version" ] ||
  fail "the latest entry of CHANGELOG is not for version $version"

# SHA256SUMS lists every file made, and sha256sum -c finds each as listed.
[ "$(sed 's/^[0-9a-f]\{64\}  //' "$root/$build/SHA256SUMS")" = "$released" ] ||
  fail "SHA256SUMS lists: $(cat "$root/$build/SHA256SUMS")"
(cd "$root/$build" && sha256sum --check --quiet SHA256SUMS) || fail "sha256sum --check SHA256SUMS failed"

# lintian, Debian's own package checker, at its default settings, beside
# the checks that follow; its report is read at the end.
start_in_background lintian lintian "$root/$build"/marrowquint_*.deb

# check_deb ARCHITECTURE ELF_MACHINE [EMULATOR...]
check_deb() {
  local arch=$1 machine=$2
  shift 2
  local deb="$root/$build/marrowquint_${version}_$arch.deb" unpacked="$stage/deb-$arch"
  dpkg-deb -x "$deb" "$unpacked"
  [ "$(files_under "$unpacked")" = "$(LC_ALL=C sort <<<"$installed
./usr/share/lintian/overrides/marrowquint")" ] || fail "$deb holds: $(files_under "$unpacked")"
  local field expected
  for field in Package:marrowquint Version:$version Architecture:$arch; do
    expected=${field#*:}
    field=${field%%:*}
    [ "$(dpkg-deb -f "$deb" "$field")" = "$expected" ] ||
      fail "$deb: $field is '$(dpkg-deb -f "$deb" "$field")', expected '$expected'"
  done

  local program="$unpacked/usr/bin/marrowquint" elf
  elf=$(readelf --wide --file-header --program-headers --dynamic "$program")
  grep -q "Machine: *$machine\$" <<<"$elf" || fail "$deb: the program is not for $machine"
  # The program is linked whole, the C library included: it has no loader
  # and loads no library, so the package depends on nothing.
  ! grep -q -E 'INTERP|\(NEEDED\)' <<<"$elf" || fail "$deb: the program loads shared libraries"
  [ -z "$(dpkg-deb -f "$deb" Depends)" ] ||
    fail "$deb: Depends is '$(dpkg-deb -f "$deb" Depends)', expected none"

  check_program lf "$@" "$program"
  check_page "$unpacked/usr/share/man/man1/marrowquint.1.gz"
  check_docs "$unpacked"
}

# What readelf calls each processor's programs.
declare -A elf_machine=(
  [aarch64]=AArch64 [i686]='Intel 80386' [arm]=ARM [powerpc64le]=PowerPC64
  [powerpc64]=PowerPC64 [s390x]='IBM S/390' [mips64el]='MIPS R3000' [riscv64]=RISC-V
  [m68k]=MC68000 [sparc64]='Sparc v9' [alpha]=Alpha [hppa]=HPPA
)

check_deb amd64 'Advanced Micro Devices X86-64'
for row in $LINUX_ARCHITECTURES; do
  IFS=: read -r debian triplet processor qemu _ <<<"$row"
  [ -n "${elf_machine[$processor]:-}" ] || fail "no ELF machine name known for $processor"
  check_deb "$debian" "${elf_machine[$processor]}" "qemu-$qemu" -L "/usr/$triplet"
done

# ---------------------------------------------------------------------------
# The Windows zips, run under wine in a private prefix.

# Wine's own errors about memory come through (err+virtual), so that a
# start that fails there says why; a normal run prints none.
export WINEPREFIX="$stage/wineprefix" WINEDEBUG=-all,err+virtual
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installers
unset DISPLAY WAYLAND_DISPLAY
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wine32=/usr/lib/wine/wine
wineserver=$(command -v wineserver64 || { [ -x /usr/lib/wine/wineserver64 ] && echo /usr/lib/wine/wineserver64; } || command -v wineserver)
# The prefix, copied from the template that the test sessions use too, and
# one server for every run in it, until cleanup stops it.
"$root/tests/machines/wine_prefix.sh" "$WINEPREFIX" || fail "no wine prefix could be made"
"$wineserver" -p

# The 32-bit program needs 32-bit wine, and a system that runs 32-bit
# programs at all; where either is missing it is checked but not run.
not_run=
if ! "$wine32" --version >/dev/null 2>&1; then
  not_run="the 32-bit Windows program was not run: $wine32 cannot run here (no 32-bit wine, or no 32-bit program support)"
fi

rendered_page="$stage/marrowquint.html"
mandoc -Thtml "$root/man/marrowquint.1" >"$rendered_page"

# check_zip ARCHITECTURE PE_FORMAT EDITION WINE
check_zip() {
  local arch=$1 format=$2 edition=$3 wine=$4
  local name="marrowquint-$version-windows-$arch"
  local zip="$root/$build/$name.zip" unpacked="$stage/zip-$arch"
  mkdir "$unpacked"
  (cd "$unpacked" && cmake -E tar xf "$zip") || fail "$zip does not unpack"
  [ "$(files_under "$unpacked")" = "./$name/LICENSE.txt
./$name/README.txt
./$name/marrowquint.exe
./$name/marrowquint.html" ] || fail "$zip holds: $(files_under "$unpacked")"
  local folder="$unpacked/$name"

  local readme="$folder/README.txt"
  check_crlf "$readme"
  [ "$(head -n 1 "$readme")" = "marrowquint $version for $edition"$'\r' ] ||
    fail "$zip: README.txt begins '$(head -n 1 "$readme")'"
  check_crlf "$folder/LICENSE.txt"
  tr -d '\r' <"$folder/LICENSE.txt" | cmp -s - "$root/LICENSE" || fail "$zip: LICENSE.txt is not LICENSE"
  cmp -s "$folder/marrowquint.html" "$rendered_page" || fail "$zip: marrowquint.html is not man/marrowquint.1 as HTML"

  # A console program that reserves the 32 MiB stack the README names, and
  # imports only DLLs that come with Windows: the C++ runtime is built in.
  local pe dlls
  pe=$(objdump -p "$folder/marrowquint.exe")
  grep -q "file format $format\$" <<<"$pe" || fail "$zip: marrowquint.exe is not $format"
  grep -q 'Subsystem.*(Windows CUI)' <<<"$pe" || fail "$zip: marrowquint.exe is not a console program"
  grep -q -E 'SizeOfStackReserve[[:space:]]+0*2000000$' <<<"$pe" ||
    fail "$zip: marrowquint.exe does not reserve 32 MiB of stack: $(grep SizeOfStackReserve <<<"$pe")"
  dlls=$(sed -n 's/.*DLL Name: //p' <<<"$pe" | grep -v -i -x -E 'kernel32\.dll|msvcrt\.dll|ntdll\.dll|advapi32\.dll|user32\.dll' || true)
  [ -z "$dlls" ] || fail "$zip: marrowquint.exe needs DLLs that are not part of Windows: $dlls"

  if [ "$arch" = x86 ] && [ -n "$not_run" ]; then
    return
  fi
  # Run as the test runner runs wine: without address randomisation, since
  # a randomised heap may take wine64's shared user data page, and wine64
  # then exits 1 before the program runs.
  check_program crlf setarch "$(uname -m)" -R "$wine" "$folder/marrowquint.exe"
}

check_zip x64 pei-x86-64 '64-bit Windows (x64)' "$wine64"
check_zip x86 pei-i386 '32-bit Windows (x86)' "$wine32"
[ -z "$not_run" ] || notes+=("$not_run")

# ---------------------------------------------------------------------------
# The source archive: the last commit's tree, with the commit's time filled
# in for the packages made from it. Unpacked, it builds and runs the
# program, and nothing in the build asks git: a stand-in git, first in
# PATH, records any call.

check_source_archive() {
  local archive="$root/$build/marrowquint-$version.tar.gz" source="$stage/source/marrowquint-$version"
  mkdir "$stage/source" "$stage/no-git"
  tar -xzf "$archive" -C "$stage/source" || fail "$archive does not unpack"
  [ "$(sed -n '/^[0-9][0-9]*$/p' "$source/packaging/source-date-epoch")" = "$(git -C "$root" log -1 --format=%ct)" ] ||
    fail "$archive: packaging/source-date-epoch does not hold the commit time"
  printf '#!/bin/sh\necho "git $*" >>"%s"\nexit 1\n' "$stage/git-calls" >"$stage/no-git/git"
  chmod +x "$stage/no-git/git"
  PATH="$stage/no-git:$PATH" "$make" -C "$source" --no-print-directory >"$stage/source.log" 2>&1 ||
    fail "make in the unpacked $archive failed: $(tail -20 "$stage/source.log")"
  [ ! -e "$stage/git-calls" ] || fail "make in the unpacked $archive called git: $(cat "$stage/git-calls")"
  check_program lf "$source/build/marrowquint"
}

if [ $git_checkout = yes ]; then
  check_source_archive
else
  notes+=("not a git checkout: no source archive made or checked")
fi

# ---------------------------------------------------------------------------
# The host's Debian package, installed on this machine with dpkg, run, its
# page read with man, and removed: afterwards every path of the package
# that the machine did not have before is gone, and dpkg knows no
# marrowquint. Only as root, and only where dpkg knows no marrowquint
# package yet: a user's own install is never touched.

check_dpkg_install() {
  local deb=$1 unpacked=$2 paths had left path
  # Every path of the package, and those the machine has already (/usr/bin).
  paths=$(cd "$unpacked" && find . -mindepth 1 | sed 's/^\.//' | LC_ALL=C sort)
  had=$(while IFS= read -r path; do [ ! -e "$path" ] || echo "$path"; done <<<"$paths")

  # The page, the documents and the override are installed even where dpkg
  # is set to leave such files out (path-exclude, as in minimal container
  # images).
  dpkg_installed=yes
  dpkg --path-include='/usr/share/man/man1/marrowquint.1.gz' --path-include='/usr/share/doc/marrowquint/*' \
    --path-include='/usr/share/lintian/overrides/marrowquint' \
    -i "$deb" >"$stage/dpkg.log" 2>&1 || fail "dpkg -i $deb failed: $(cat "$stage/dpkg.log")"
  [ "$(dpkg -L marrowquint | grep -v -x '/\.' | LC_ALL=C sort)" = "$paths" ] ||
    fail "dpkg -L marrowquint lists other paths than the package holds: $(dpkg -L marrowquint)"
  check_program lf /usr/bin/marrowquint
  # man finds the page and renders it as it renders the source's page.
  local page
  page=$(MANWIDTH=80 man -P cat marrowquint 2>"$stage/man.log") || fail "man marrowquint failed: $(cat "$stage/man.log")"
  [ "$page" = "$(MANWIDTH=80 man -P cat -l "$root/man/marrowquint.1" 2>/dev/null)" ] ||
    fail "man marrowquint does not show man/marrowquint.1"

  dpkg -r marrowquint >"$stage/dpkg.log" 2>&1 || fail "dpkg -r marrowquint failed: $(cat "$stage/dpkg.log")"
  dpkg_installed=no
  ! dpkg-query -W marrowquint >/dev/null 2>&1 || fail "dpkg still knows marrowquint after dpkg -r: $(dpkg -s marrowquint)"
  left=$(while IFS= read -r path; do [ ! -e "$path" ] || echo "$path"; done <<<"$paths")
  [ "$left" = "$had" ] || fail "dpkg -r left: $(comm -13 <(echo "$had") <(echo "$left"))"
  notes+=("the $host_arch package installed with dpkg -i, run, read with man, removed with dpkg -r: nothing left")
}

host_arch=$(dpkg --print-architecture)
if [ "$(id -u)" -ne 0 ]; then
  notes+=("dpkg -i of the $host_arch package skipped: not root")
elif dpkg-query -W marrowquint >/dev/null 2>&1; then
  notes+=("dpkg -i of the $host_arch package skipped: dpkg knows a marrowquint package here already, which is left alone")
elif [ ! -d "$stage/deb-$host_arch" ]; then
  notes+=("dpkg -i skipped: no package for this machine's architecture, $host_arch")
else
  check_dpkg_install "$root/$build/marrowquint_${version}_$host_arch.deb" "$stage/deb-$host_arch"
fi

# ---------------------------------------------------------------------------
# What ran beside the checks: lintian's report, and every file made once
# more, elsewhere, byte for byte the same as the first.

finish_background lintian || fail "lintian failed: $(cat "$stage/lintian.log")"
if grep -q -E '^[EW]: ' "$stage/lintian.log"; then
  fail "lintian reports errors or warnings:
$(cat "$stage/lintian.log")"
fi
finish_background reproducible || fail "$(cat "$stage/reproducible.log")"
cat "$stage/reproducible.log"
MAKE="$make" "$root/tests/install/reproducible_test.sh" --compare "$root/$build"

for note in "${notes[@]}"; do
  echo "install test: $note"
done
echo "install test: passed"
