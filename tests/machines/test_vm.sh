#!/usr/bin/env bash
# Runs end-to-end tests inside the project's test machine, a virtual machine
# with a kernel of its own, for what the host's kernel cannot give: 32-bit
# wine, where the host runs no 32-bit x86 programs; the i386 programs run by
# a kernel itself; and the memory rows on a real cgroup v2 memory
# controller, where the host's is bound to cgroup v1. The guest's kernel is
# booted with the cgroup v1 controllers off (cgroup_no_v1=all) and its init
# mounts the unified hierarchy alone at /sys/fs/cgroup, as a current
# distribution does. qemu emulates the machine: in software, or with KVM
# where a probe finds that the guest's kernel starts under it.
#
# The machine's image lives in VM_FOLDER/image-HASH, where HASH is taken
# from the files of its recipe, tests/machines/test_vm/: the first run
# builds it (a few minutes; needs the Debian package archive, and root or a
# user that mmdebstrap can give a user namespace), and so does the first
# run after the recipe changed, which also removes the older image. The
# build ends with one boot of the image that makes the wine prefix that
# each run copies. An image is built in a temporary folder and moved into
# place under a lock: runs at the same time never build it twice nor see a
# part of one. A run never writes it: the guest's writes go to a throwaway
# overlay.
#
# Each run has a folder of its own, VM_FOLDER/run.XXXXXX, removed at the
# end. It shares a folder with the guest, holding the test program, the
# target's two programs and the scripts that run them. The guest says which
# kernel and cgroup hierarchy it runs, runs each test (run_each_test.sh,
# two at a time, each with the same time limit as on the host), writes
# their output and exit status back into that folder, and powers off. The output is shown as it comes; the script exits with the
# tests' status (2 when the guest gave none).
#
# MARROWQUINT_VM_TARGET names the target whose programs PROGRAM and
# FAULT_PROGRAM are:
#   windows-x86   (the default) the 32-bit Windows programs, under wine
#   linux-i686    the 32-bit x86 Linux programs, run by the guest's kernel
#   linux-x86_64  the host's own programs, for the rows that need a kernel
#                 of their own: the memory rows on cgroup v2
#
# Usage: tests/machines/test_vm.sh VM_FOLDER TEST_PROGRAM PROGRAM
#          FAULT_PROGRAM [TEST_PROGRAM_ARGUMENT...]
#        tests/machines/test_vm.sh VM_FOLDER --image
#          (builds the image if it is not there, and runs nothing)
# e.g.   ... build/tests/program_tests build-windows32/marrowquint.exe
#          build-windows32/tests/fault_program/fault_program.exe
#          --gtest_filter='Dialogue.*'
# MARROWQUINT_VM_EXPECTED_FAILURES, a --gtest_filter pattern, names tests
# that are known to fail in the guest for a reason of the program's: they
# run after the others, left out of the TEST_PROGRAM_ARGUMENTs' filter by
# the caller, and their verdicts are shown but do not count.
# Host packages: tools/deps/test-vm.txt. MARROWQUINT_VM_TIMEOUT limits
# each boot in seconds (default 900), MARROWQUINT_VM_START_TIMEOUT the
# start of a guest's run (default 240); MARROWQUINT_VM_ACCEL chooses qemu's
# accelerator (kvm or tcg; by default KVM when the probe finds it works).
set -euo pipefail

usage() {
  sed -n '/^# Usage/,/^# Host/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
image_only=no
if [ $# -eq 2 ] && [ "$2" = --image ]; then
  image_only=yes
  vm=$1 tests=/dev/null program=/dev/null fault_program=/dev/null
  shift 2
else
  [ $# -ge 4 ] || usage
  vm=$1 tests=$2 program=$3 fault_program=$4
  shift 4
fi
test_arguments=("$@")
target=${MARROWQUINT_VM_TARGET:-windows-x86}
expected_failures=${MARROWQUINT_VM_EXPECTED_FAILURES:-}
case $target in
  windows-x86) program_name=marrowquint.exe fault_program_name=fault_program.exe ;;
  linux-i686 | linux-x86_64) program_name=marrowquint fault_program_name=fault_program ;;
  *) echo "test_vm: MARROWQUINT_VM_TARGET is windows-x86, linux-i686 or linux-x86_64" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
recipe=$here/test_vm
if [ $image_only = no ]; then
  for file in "$tests" "$program" "$fault_program"; do
    [ -f "$file" ] || { echo "test_vm: $file: no such file" >&2; exit 2; }
  done
fi
mkdir -p "$vm"
vm=$(cd "$vm" && pwd)

# The same as ctest's for each end-to-end test on the host.
test_time_limit=120
# Tests at once in the guest: two gave the same verdicts as one, in half
# the time.
test_jobs=2
boot_time_limit=${MARROWQUINT_VM_TIMEOUT:-900}
# How long a guest may take to start its run, from qemu's start to the run
# script's first line: some 10 s under software emulation. One that takes
# longer has hung before any test ran (seen once: a guest kernel's soft
# lockup at boot under software emulation, on a busy host), and is booted
# once more; a hang after the start is the run's, and is never retried.
start_time_limit=${MARROWQUINT_VM_START_TIMEOUT:-240}
# How long the probe of KVM waits for the guest's kernel to start: under a
# KVM that runs it, it starts in well under a second.
kvm_probe_limit=5
# Where the image keeps the wine prefix that make_prefix.sh made.
prefix_template=/opt/wineprefix
# qemu's accelerator and CPU model, chosen by choose_accelerator.
accel= cpu=

# What this script made and removes at exit, and the process group of the
# image's build or of the machine, stopped at exit.
made=()
child=
at_exit() {
  if [ -n "$child" ]; then kill -TERM -- "-$child" 2>/dev/null || true; wait "$child" || true; fi
  if [ ${#made[@]} -gt 0 ]; then rm -rf "${made[@]}"; fi
}
trap at_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A new folder in VM_FOLDER, removed at exit: its path in $folder.
make_folder() {
  folder=$(mktemp -d "$vm/$1.XXXXXX")
  made+=("$folder")
}

# The image's name: a hash of every file of its recipe, names included.
image_name() {
  echo "image-$(cd "$recipe" && sha256sum -- * | sha256sum | cut -c1-16)"
}

# Stops the machine whose process group is $1 where file $2 has not
# appeared within start_time_limit; returns once it has, or the machine
# has ended.
watch_start() {
  local halves=0
  while [ ! -e "$2" ] && kill -0 "$1" 2>/dev/null; do
    if [ $halves -ge $((start_time_limit * 2)) ]; then
      kill -TERM -- "-$1" 2>/dev/null || true
      return
    fi
    sleep 0.5
    halves=$((halves + 1))
  done
}

# Boots the image in folder $1 with folder $2 as the guest's shared folder,
# until the guest powers off or the time runs out, and shows the guest's
# $2/output.log as it is written. With $3 "writable" the guest writes the
# image itself, else a throwaway overlay in the shared folder's parent, and
# the guest must start its run (its script's first line makes $2/started)
# within start_time_limit. Returns the status that the guest wrote into
# $2/status, 3 where the guest did not start its run in time, or 2.
boot() {
  local image=$1 share=$2 mode=$3 drive status=0 tail watch=
  rm -f "$share/started" "$share/status"
  local console=$share/../console.log
  # Flushes are left to qemu's exit: a guest that dies takes no more with
  # it than a run that fails.
  drive="file=$image/root.img,format=raw,if=virtio,cache=unsafe"
  [ "$mode" = writable ] || drive+=",snapshot=on"
  touch "$share/output.log"
  # timeout runs qemu in a process group of its own.
  TMPDIR=$(dirname "$share") timeout -k 10 "$boot_time_limit" \
    qemu-system-x86_64 -machine q35 -accel "$accel" -cpu "$cpu" \
    -smp "$(nproc)" -m 4096 -display none -no-reboot -nic none \
    -serial "file:$console" -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
    -append "console=ttyS0 root=/dev/vda rootfstype=ext4 rw init=/sbin/marrowquint-init quiet panic=-1 cgroup_no_v1=all" \
    -drive "$drive" \
    -virtfs "local,path=$share,mount_tag=share,security_model=none,id=share" &
  child=$!
  if [ "$mode" != writable ]; then
    watch_start "$child" "$share/started" &
    watch=$!
  fi
  tail -n +1 -f --pid=$child "$share/output.log" &
  tail=$!
  wait $child || status=$?
  child=
  wait $tail || true
  [ -z "$watch" ] || wait "$watch" || true
  if [ "$mode" != writable ] && [ ! -e "$share/started" ]; then
    echo "test_vm: the guest did not start its run within ${start_time_limit} s; its console said:" >&2
    tail -5 "$console" >&2
    return 3
  fi
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    echo "test_vm: the virtual machine ran out of time (${boot_time_limit} s); stopped" >&2
  fi
  if [ ! -f "$share/status" ]; then
    echo "test_vm: the guest gave no status; its console said:" >&2
    tail -30 "$console" >&2
    return 2
  fi
  return "$(cat "$share/status")"
}

# Sets qemu's accelerator and CPU model, once a run: KVM with the host's
# CPU where the image's kernel $1 starts under it, else software emulation
# with a model of fewer features than qemu's "max" (under that one, wine64
# is killed as soon as it starts). A /dev/kvm is not enough: some virtual
# machines offer one whose guests lack the CPU features that a model asks
# for, or that runs only kernels built for it, where the guest stops in the
# kernel's decompressor.
choose_accelerator() {
  [ -z "$accel" ] || return 0
  case ${MARROWQUINT_VM_ACCEL:-} in
    kvm) accel=kvm cpu=host ;;
    tcg) accel=tcg cpu=Nehalem ;;
    "")
      if [ -w /dev/kvm ] && kvm_starts_kernel "$1"; then
        accel=kvm cpu=host
      else
        accel=tcg cpu=Nehalem
        [ ! -w /dev/kvm ] ||
          echo "== the guest's kernel does not start under this machine's KVM: software emulation"
      fi ;;
    *) echo "test_vm: MARROWQUINT_VM_ACCEL is kvm or tcg, not '$MARROWQUINT_VM_ACCEL'" >&2; exit 2 ;;
  esac
}

# Whether kernel $1 starts under KVM: a boot with no root file system is
# stopped at the kernel's first line of its own ("Linux version", printed
# once it is decompressed and running), or at qemu's report of an error, or
# after $kvm_probe_limit seconds. The time limit only chooses: the probe
# ends as soon as either line comes, or qemu refuses to start.
kvm_starts_kernel() {
  local output qemu line=""
  exec {output}< <(exec timeout -k 1 "$kvm_probe_limit" qemu-system-x86_64 -machine q35 \
    -accel kvm -cpu host -m 256 -display none -monitor none -no-reboot -nic none \
    -serial stdio -kernel "$1" -append "console=ttyS0 earlyprintk=ttyS0 panic=-1" \
    </dev/null 2>&1)
  qemu=$!
  line=$(grep -a -m1 -e 'Linux version' -e 'KVM internal error' <&$output) || true
  kill -TERM "$qemu" 2>/dev/null || true
  exec {output}<&-
  wait "$qemu" 2>/dev/null || true
  [[ $line == *"Linux version"* ]]
}

# Builds the image into $vm/$1: its file tree first, then one boot that
# adds the wine prefix. Done in a temporary folder, moved into place whole.
build_image() {
  local folder
  echo "== building the test machine's image in $vm/$1 (a few minutes)"
  make_folder image-build
  # In a session of its own, so that a stop kills the whole build. A new
  # session is a new scheduling group where the kernel groups by session:
  # it gets this run's niceness, so that an image built in the background
  # yields to the work in the foreground.
  setsid sh -c 'echo "$1" >/proc/self/autogroup 2>/dev/null; shift; exec "$@"' \
    sh "$(nice)" "$recipe/build.sh" "$folder" &
  child=$!
  wait $child
  child=
  choose_accelerator "$folder/vmlinuz"
  echo "== making the image's wine prefix in the test machine ($accel)"
  mkdir "$folder/run" "$folder/run/share"
  cp "$recipe/make_prefix.sh" "$folder/run/share/run.sh"
  boot "$folder" "$folder/run/share" writable ||
    { echo "test_vm: the image's wine prefix could not be made" >&2; exit 2; }
  rm -r "$folder/run" "$folder/build.log"
  chmod a-w "$folder"/*
  mv -T "$folder" "$vm/$1"
  echo "== image built"
}

# Makes sure the image named $1 is there, building it if need be, and
# holds a shared lock until exit that keeps other runs from removing it.
take_image() {
  local build_lock
  while :; do
    if [ ! -d "$vm/$1" ]; then
      exec {build_lock}>"$vm/build.lock"
      if ! flock -n "$build_lock"; then
        echo "== waiting for the image that another run is building"
        flock "$build_lock"
      fi
      # Another run may have built it while this one waited.
      [ -d "$vm/$1" ] || build_image "$1"
      exec {build_lock}>&-
    fi
    remove_older_images "$1"
    exec {use_lock}>"$vm/use.lock"
    flock -s "$use_lock"
    # A run of another recipe may have removed it since.
    [ -d "$vm/$1" ] && return
    exec {use_lock}>&-
  done
}

# Removes the images of other recipes, and what builds that were killed
# left, while no run uses an image and none is being built.
remove_older_images() {
  local use_lock build_lock folder
  exec {use_lock}>"$vm/use.lock" {build_lock}>"$vm/build.lock"
  if flock -n "$use_lock" && flock -n "$build_lock"; then
    for folder in "$vm"/image-*; do
      [[ ${folder##*/} =~ ^image-([0-9a-f]{16}|build\.[[:alnum:]]{6})$ ]] || continue
      [ -d "$folder" ] && [ "${folder##*/}" != "$1" ] || continue
      chmod u+w "$folder"
      rm -rf "$folder"
    done
  fi
  exec {use_lock}>&- {build_lock}>&-
}

# The script that the guest runs: the tests, in a wine session of their
# own whose prefix is linked from the image's (so on the same disk), on
# copies of the programs.
guest_run_script() {
  local arguments="" environment
  for argument in "${test_arguments[@]}"; do arguments+=" $(printf '%q' "$argument")"; done
  echo ': >/share/started'
  echo 'mkdir /var/tmp/marrowquint'
  echo 'cp /share/* /var/tmp/marrowquint/'
  echo 'cd /var/tmp/marrowquint'
  if [ "$target" = windows-x86 ]; then
    environment="MARROWQUINT_WINE_PREFIX_TEMPLATE=$prefix_template ./wine_session.sh"
    environment+=" /var/tmp/marrowquint env MARROWQUINT_TARGET=windows-x86"
    environment+=" MARROWQUINT_RUNNER=/usr/lib/wine/wine"
  else
    environment="env MARROWQUINT_TARGET=$target"
  fi
  environment+=" MARROWQUINT_PROGRAM=/var/tmp/marrowquint/$program_name"
  environment+=" MARROWQUINT_FAULT_PROGRAM=/var/tmp/marrowquint/$fault_program_name"
  echo 'run_tests() {'
  echo "  $environment ./run_each_test.sh -j $test_jobs -t $test_time_limit ./program_tests \"\$@\""
  echo '}'
  echo '{'
  # The log says what each run ran on.
  echo '  echo "guest: Linux $(uname -r), /sys/fs/cgroup: $(stat -fc %T /sys/fs/cgroup)," \'
  echo '    "controllers: $(cat /sys/fs/cgroup/cgroup.controllers)"'
  echo "  run_tests$arguments"
  echo '  status=$?'
  if [ -n "$expected_failures" ]; then
    # Shown, whatever their verdict: the run's status is the other tests'.
    echo "  echo '== expected to fail here, their verdict does not count: $expected_failures'"
    echo "  run_tests --gtest_filter=$(printf '%q' "$expected_failures")"
  fi
  echo '  echo $status >/share/status.new'
  echo '} >/share/output.log 2>&1'
  echo 'mv /share/status.new /share/status'
}

run_tests() {
  local folder share
  make_folder run
  share=$folder/share
  mkdir "$share"
  cp "$tests" "$share/program_tests"
  cp "$program" "$share/$program_name"
  cp "$fault_program" "$share/$fault_program_name"
  cp "$here/wine_session.sh" "$here/run_each_test.sh" "$share/"
  guest_run_script >"$share/run.sh"
  choose_accelerator "$vm/$1/vmlinuz"
  case $target in
    windows-x86) echo "== end-to-end tests: windows-x86, under wine in a virtual machine ($accel)" ;;
    linux-i686) echo "== end-to-end tests: $target, run directly in a virtual machine ($accel)" ;;
    linux-x86_64) echo "== end-to-end tests: $target, in a virtual machine on cgroup v2 ($accel)" ;;
  esac
  local status=0
  boot "$vm/$1" "$share" snapshot || status=$?
  if [ $status -eq 3 ]; then
    echo "== the guest hung before its run started: booting it once more"
    status=0
    boot "$vm/$1" "$share" snapshot || status=$?
  fi
  return $status
}

image=$(image_name)
take_image "$image"
[ $image_only = yes ] || run_tests "$image"
