# The Windows console program, cross-built with mingw-w64 and tested under
# wine. `make windows` builds build-windows/marrowquint.exe (and the
# test-only fault program); `make test-windows` runs the end-to-end tests
# against it. GoogleTest is not cross-built.

WINDOWS_BUILD     ?= build-windows
WINDOWS_TOOLCHAIN := cmake/mingw-w64-x86_64.cmake

TEST_TARGETS += test-windows

.PHONY: windows test-windows

$(WINDOWS_BUILD)/Makefile: | deps deps-windows
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(WINDOWS_TOOLCHAIN) \
	  -DCMAKE_BUILD_TYPE=Release -DMARROWQUINT_TESTS=OFF -DMARROWQUINT_FAULT_PROGRAM=ON

windows: $(WINDOWS_BUILD)/Makefile
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

test-windows: windows
	tests/windows/run_tests.sh $(WINDOWS_BUILD)

# The 32-bit console program, as the original target was; it builds here but
# cannot run under this machine's 64-bit-only wine, so it has no tests.
WINDOWS32_BUILD ?= build-windows32

.PHONY: windows32

$(WINDOWS32_BUILD)/Makefile: | deps deps-windows32
	cmake -S . -B $(WINDOWS32_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DMARROWQUINT_TESTS=OFF

windows32: $(WINDOWS32_BUILD)/Makefile
	cmake --build $(WINDOWS32_BUILD) -j $(JOBS)
