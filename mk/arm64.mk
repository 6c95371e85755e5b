# The Linux program for aarch64, cross-built with Debian's cross toolchain.
# `make arm64` builds build-arm64/marrowquint (and the test-only fault
# program), which runs here under qemu user-mode emulation:
#   qemu-aarch64 -L /usr/aarch64-linux-gnu build-arm64/marrowquint

ARM64_BUILD ?= build-arm64

.PHONY: arm64

$(ARM64_BUILD)/Makefile: | deps deps-arm64
	cmake -S . -B $(ARM64_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DMARROWQUINT_TESTS=OFF -DMARROWQUINT_FAULT_PROGRAM=ON

arm64: $(ARM64_BUILD)/Makefile
	cmake --build $(ARM64_BUILD) -j $(JOBS)
