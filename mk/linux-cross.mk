# The Linux program for the other processors, cross-built with Debian's
# cross toolchains and tested under qemu's user-mode emulation. Each build
# is a test build (warnings are errors) of the program and the test-only
# fault program, in build-<Debian architecture>/, which that architecture's
# package also comes from.
#
#   make linux-<arch>       build build-<arch>/ (e.g. make linux-armhf)
#   make test-linux-<arch>  its end-to-end tests, once for each page size
#   make linux-cross        build every architecture
#   make test-linux-cross   test every architecture, with a table of times
#   make arm64, make test-arm64   the same as linux-arm64, test-linux-arm64
#
# One row for each architecture, its fields separated by colons: the Debian
# architecture, the GNU triplet, the processor (CMAKE_SYSTEM_PROCESSOR, and
# the target's name linux-<processor> in tests/harness/target.h), qemu's
# name for it, and the page sizes its tests run with (commas between them;
# 64 KiB as arm64, ppc64el and ppc64 kernels may be built, 16 KiB as mips64el
# ones, and 8 KiB alone for sparc64 and alpha, whose kernels know no
# other). Each also needs its folder stack/arch/<processor>/, its faulting
# instructions in tests/fault_program/, and its cross toolchain in
# tools/deps/linux-cross.txt.
LINUX_ARCHITECTURES := \
  arm64:aarch64-linux-gnu:aarch64:aarch64:4096,65536 \
  i386:i686-linux-gnu:i686:i386:4096 \
  armhf:arm-linux-gnueabihf:arm:arm:4096 \
  armel:arm-linux-gnueabi:arm:arm:4096 \
  ppc64el:powerpc64le-linux-gnu:powerpc64le:ppc64le:4096,65536 \
  ppc64:powerpc64-linux-gnu:powerpc64:ppc64:4096,65536 \
  s390x:s390x-linux-gnu:s390x:s390x:4096 \
  mips64el:mips64el-linux-gnuabi64:mips64el:mips64el:4096,16384 \
  riscv64:riscv64-linux-gnu:riscv64:riscv64:4096 \
  m68k:m68k-linux-gnu:m68k:m68k:4096 \
  sparc64:sparc64-linux-gnu:sparc64:sparc64:8192 \
  alpha:alpha-linux-gnu:alpha:alpha:8192 \
  hppa:hppa-linux-gnu:hppa:hppa:4096

# The architectures whose programs this machine's kernel may run itself (an
# x86-64 kernel built to run 32-bit programs). Where it does, their tests
# run twice at its own page size: directly, as the kernel runs them, and
# under qemu, as on a kernel that cannot; elsewhere under qemu alone.
# NATIVE_KIN_PATH=vm runs them directly in the project's test machine too,
# whose kernel runs them, on any machine (mk/test-vm.mk; make
# test-linux-i386-vm).
LINUX_NATIVE_KIN := i386
NATIVE_KIN_PATH ?= auto

# FOREIGN_PATH=binfmt runs each suite at the machine's page size as on a
# machine with a binfmt_misc handler for the processor (Debian's
# qemu-user-binfmt): the runner starts the program, and the kernel hands it
# to qemu (tests/machines/binfmt_session.sh, root and Linux 6.7 or later).
# By default (qemu) the runner starts qemu itself.
FOREIGN_PATH ?= qemu

comma := ,
LINUX_DEBARCHES := $(foreach row,$(LINUX_ARCHITECTURES),$(firstword $(subst :, ,$(row))))
# $(call linux_field,ARCH,N): field N of ARCH's row.
linux_field = $(word $2,$(subst :, ,$(filter $1:%,$(LINUX_ARCHITECTURES))))

ARM64_BUILD := build-arm64

.PHONY: linux-cross test-linux-cross arm64 test-arm64 $(LINUX_NATIVE_KIN:%=test-linux-%-vm) \
  $(LINUX_DEBARCHES:%=linux-%) $(LINUX_DEBARCHES:%=test-linux-%)

$(LINUX_DEBARCHES:%=build-%/Makefile): build-%/Makefile: | deps deps-linux-cross
	$(CROSS_CMAKE) -S . -B build-$* -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
	  -DMARROWQUINT_TRIPLET=$(call linux_field,$*,2) \
	  -DMARROWQUINT_PROCESSOR=$(call linux_field,$*,3) \
	  -DMARROWQUINT_EMULATOR=qemu-$(call linux_field,$*,4) \
	  -DMARROWQUINT_DEBIAN_ARCH=$* \
	  -DCMAKE_BUILD_TYPE=Release -DMARROWQUINT_TESTS=OFF -DMARROWQUINT_FAULT_PROGRAM=ON $(WERROR)

$(LINUX_DEBARCHES:%=linux-%): linux-%: build-%/Makefile
	cmake --build build-$* -j $(JOBS)

# qemu's -p sets the page size that the program sees (sysconf, mmap). A
# program that the kernel runs itself (the fault program, given no fault to
# provoke, ends at once) runs without qemu at the machine's page size, and
# with it too.
$(LINUX_DEBARCHES:%=test-linux-%): test-linux-%: end-to-end-tests linux-%
	@set -e; \
	emulator='qemu-$(call linux_field,$*,4) -L /usr/$(call linux_field,$*,2)'; \
	runners=; \
	if [ -n "$(filter $*,$(LINUX_NATIVE_KIN))" ] && \
	   build-$*/tests/fault_program/fault_program none >/dev/null 2>&1; then runners=directly; fi; \
	for page in $(subst $(comma), ,$(call linux_field,$*,5)); do \
	  if [ $$page = $$(getconf PAGESIZE) ]; then runners="$$runners $(if $(filter binfmt,$(FOREIGN_PATH)),binfmt,qemu)"; \
	  else runners="$$runners qemu-$$page"; fi; \
	done; \
	for way in $$runners; do \
	  wrapper=; \
	  case $$way in \
	    directly) runner=; page=$$(getconf PAGESIZE);; \
	    qemu) runner=$$emulator; page=$$(getconf PAGESIZE);; \
	    binfmt) runner=; page=$$(getconf PAGESIZE); \
	      wrapper="tests/machines/binfmt_session.sh build-$*/marrowquint /usr/bin/qemu-$(call linux_field,$*,4)";; \
	    qemu-*) page=$${way#qemu-}; runner="$$emulator -p $$page";; \
	  esac; \
	  echo "== end-to-end tests: linux-$(call linux_field,$*,3) ($*), $$((page / 1024)) KiB pages," \
	    "$${runner:-run directly}$${wrapper:+ through a binfmt_misc handler}"; \
	  MARROWQUINT_TARGET=linux-$(call linux_field,$*,3) \
	  MARROWQUINT_PROGRAM=$(abspath build-$*)/marrowquint \
	  MARROWQUINT_FAULT_PROGRAM=$(abspath build-$*)/tests/fault_program/fault_program \
	  MARROWQUINT_RUNNER="$$runner" $$wrapper $(TARGET_TESTS); \
	done; \
	tools/check-depth.sh build-$*/marrowquint build-$*/marrowquint $$emulator; \
	if [ -n "$(filter $*,$(LINUX_NATIVE_KIN))" ] && [ '$(NATIVE_KIN_PATH)' = vm ]; then \
	  $(MAKE) --no-print-directory test-linux-$*-vm; \
	fi

$(LINUX_NATIVE_KIN:%=test-linux-%-vm): test-linux-%-vm: end-to-end-tests linux-% | deps-test-vm
	MARROWQUINT_VM_TARGET=linux-$(call linux_field,$*,3) \
	  tests/machines/test_vm.sh '$(TEST_VM_CACHE)' $(TEST_BUILD)/tests/program_tests \
	  build-$*/marrowquint build-$*/tests/fault_program/fault_program $(VM_TEST_ARGUMENTS)

linux-cross: $(LINUX_DEBARCHES:%=linux-%)

# Each architecture as a stage of its own: the table at the end gives each
# one's time (its build and its tests).
test-linux-cross: end-to-end-tests
	+@tools/run-stages.sh '$(MAKE)' $(LINUX_DEBARCHES:%=test-linux-%)

arm64: linux-arm64
test-arm64: test-linux-arm64
