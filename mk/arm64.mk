# The Linux program for aarch64, cross-built with Debian's cross toolchain
# and tested under qemu's user-mode emulation. `make arm64` builds
# build-arm64/marrowquint and the test-only fault program, with warnings as
# errors (a test build, which the arm64 package also comes from);
# `make test-arm64` runs the end-to-end tests against them twice: with the
# 4 KiB pages of most aarch64 systems, and with 64 KiB pages, as some kernels
# are built.

ARM64_BUILD  ?= build-arm64
ARM64_RUNNER := qemu-aarch64 -L /usr/aarch64-linux-gnu

.PHONY: arm64 test-arm64

$(ARM64_BUILD)/Makefile: | deps deps-arm64
	cmake -S . -B $(ARM64_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DMARROWQUINT_TESTS=OFF -DMARROWQUINT_FAULT_PROGRAM=ON $(WERROR)

arm64: $(ARM64_BUILD)/Makefile
	cmake --build $(ARM64_BUILD) -j $(JOBS)

ARM64_TARGET := MARROWQUINT_TARGET=linux-aarch64 \
  MARROWQUINT_PROGRAM=$(abspath $(ARM64_BUILD))/marrowquint \
  MARROWQUINT_FAULT_PROGRAM=$(abspath $(ARM64_BUILD))/tests/fault_program/fault_program

# qemu's -p sets the page size that the program sees (sysconf, mmap).
test-arm64: end-to-end-tests arm64
	@echo "== end-to-end tests: linux-aarch64, 4 KiB pages"
	$(ARM64_TARGET) MARROWQUINT_RUNNER='$(ARM64_RUNNER)' $(TARGET_TESTS)
	@echo "== end-to-end tests: linux-aarch64, 64 KiB pages"
	$(ARM64_TARGET) MARROWQUINT_RUNNER='$(ARM64_RUNNER) -p 65536' $(TARGET_TESTS)
