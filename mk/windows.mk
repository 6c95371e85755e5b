# The Windows console programs, cross-built with mingw-w64 and tested under
# wine: `make windows` builds build-windows/marrowquint.exe for x64 and
# `make windows32` build-windows32/marrowquint.exe for x86, each with the
# test-only fault program and warnings as errors (test builds, which the
# Windows zips also come from). `make test-windows` and `make test-windows32` run
# the end-to-end tests against them, each in a wine prefix of its own in
# the build folder (tests/machines/wine_session.sh), a copy of a template
# made once for the machine's wine (tests/machines/wine_prefix.sh).

WINDOWS_BUILD   ?= build-windows
WINDOWS32_BUILD ?= build-windows32

.PHONY: windows windows32 test-windows test-windows32

# With MARROWQUINT_PACKAGE on, each also renders the README and the HTML
# manual page that `make package` puts into its zip (mandoc).
$(WINDOWS_BUILD)/Makefile: | deps deps-windows deps-package
	$(CROSS_CMAKE) -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DMARROWQUINT_TESTS=OFF -DMARROWQUINT_FAULT_PROGRAM=ON \
	  -DMARROWQUINT_PACKAGE=ON $(WERROR)

$(WINDOWS32_BUILD)/Makefile: | deps deps-windows32 deps-package
	$(CROSS_CMAKE) -S . -B $(WINDOWS32_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DMARROWQUINT_TESTS=OFF -DMARROWQUINT_FAULT_PROGRAM=ON \
	  -DMARROWQUINT_PACKAGE=ON $(WERROR)

windows: $(WINDOWS_BUILD)/Makefile
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

windows32: $(WINDOWS32_BUILD)/Makefile
	cmake --build $(WINDOWS32_BUILD) -j $(JOBS)

# $(call windows-target,target name,build folder)
windows-target = MARROWQUINT_TARGET=$(1) \
  MARROWQUINT_PROGRAM=$(abspath $(2))/marrowquint.exe \
  MARROWQUINT_FAULT_PROGRAM=$(abspath $(2))/tests/fault_program/fault_program.exe

# After the suite, the depth that README's target table gives is checked
# (tools/check-depth.sh), wine started as the runner starts it: without
# address randomisation.
test-windows: end-to-end-tests windows
	@echo "== end-to-end tests: windows-x64, under wine"
	tests/machines/wine_session.sh $(WINDOWS_BUILD) \
	  env $(call windows-target,windows-x64,$(WINDOWS_BUILD)) \
	  MARROWQUINT_RUNNER=/usr/lib/wine/wine64 $(TARGET_TESTS)
	tests/machines/wine_session.sh $(WINDOWS_BUILD) tools/check-depth.sh \
	  build-windows/marrowquint.exe $(WINDOWS_BUILD)/marrowquint.exe \
	  setarch "$$(uname -m)" -R /usr/lib/wine/wine64

# 32-bit wine is a 32-bit Linux program. A kernel without IA-32 emulation
# (built or booted with it off, or a virtual machine that runs 64-bit user
# code only) cannot start it. There the same tests run inside the project's
# test machine, whose kernel can (mk/test-vm.mk, tests/machines/test_vm.sh):
# about a minute, and a few more the first time and after a change to its
# recipe, to build its image.
#
# WINDOWS32_PATH chooses: `auto` (wine where the kernel runs 32-bit
# programs, as tools/kernel-runs-i386.sh tells, else the test machine),
# `wine` or `vm`; `make test-windows32 WINDOWS32_PATH=vm` takes the test
# machine's path on any machine.
WINE32 := /usr/lib/wine/wine
WINDOWS32_PATH ?= auto

.PHONY: test-windows32-native test-windows32-vm

WINDOWS32_USES_VM := $(if $(filter vm,$(WINDOWS32_PATH)),yes,$(if \
  $(filter auto,$(WINDOWS32_PATH)),$(if $(KERNEL_RUNS_I386),,yes)))

test-windows32: end-to-end-tests windows32
	@case '$(WINDOWS32_PATH)' in \
	  wine) $(MAKE) --no-print-directory test-windows32-native;; \
	  vm) $(MAKE) --no-print-directory test-windows32-vm;; \
	  auto) if [ -n '$(KERNEL_RUNS_I386)' ]; then \
	          $(MAKE) --no-print-directory test-windows32-native; \
	        else \
	          echo "== this kernel cannot run 32-bit x86 programs, 32-bit wine among them:" \
	               "the windows-x86 tests run in a virtual machine"; \
	          $(MAKE) --no-print-directory test-windows32-vm; \
	        fi;; \
	  *) echo "WINDOWS32_PATH is auto, wine or vm, not '$(WINDOWS32_PATH)'" >&2; exit 2;; \
	esac

test-windows32-native: | deps-windows32-wine
	@echo "== end-to-end tests: windows-x86, under wine"
	tests/machines/wine_session.sh $(WINDOWS32_BUILD) \
	  env $(call windows-target,windows-x86,$(WINDOWS32_BUILD)) \
	  MARROWQUINT_RUNNER=$(WINE32) $(TARGET_TESTS)
	tests/machines/wine_session.sh $(WINDOWS32_BUILD) tools/check-depth.sh \
	  build-windows32/marrowquint.exe $(WINDOWS32_BUILD)/marrowquint.exe \
	  setarch "$$(uname -m)" -R $(WINE32)

test-windows32-vm: end-to-end-tests windows32 | deps-test-vm
	tests/machines/test_vm.sh '$(TEST_VM_CACHE)' $(TEST_BUILD)/tests/program_tests \
	  $(WINDOWS32_BUILD)/marrowquint.exe \
	  $(WINDOWS32_BUILD)/tests/fault_program/fault_program.exe $(VM_TEST_ARGUMENTS)
