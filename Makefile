# The project's commands. `make run` builds and starts the program;
# `make test` builds and runs every test.

# The plain build of the program, for `make`, `make run` and `make install`:
# a compiler warning never fails it.
BUILD      ?= build
# The test builds: unit and end-to-end tests, and the sanitizers. In these a
# warning is the project's to fix, so it fails the build.
TEST_BUILD ?= build-test
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)

# Make itself runs one recipe at a time, so that no folder is ever configured
# or built by two recipes at once, whatever -j it is given; each build is
# parallel inside (cmake --build -j).
.NOTPARALLEL:

# The stages of `make test`: the packages it needs (nothing to do once they
# are installed), then quickest first: the host's tests, the sanitizers, the
# host's tests built with clang (mk/clang.mk), a short fuzzing run, the
# other targets' tests under their emulators, the packages, and the stages
# that may need the test machine last (the 32-bit Windows tests, the memory
# rows on cgroup v2): where its image is being built in the background, the
# packages are checked meanwhile. tools/run-stages.sh stops at the first
# that fails and ends with a table of their times.
TEST_STAGES := deps-test unit-test asan-test clang-test fuzz-smoke test-linux-cross test-windows \
  install-test test-windows32 test-cgroup-v2

# Whether this machine's kernel runs 32-bit x86 programs: it chooses where
# the 32-bit Windows tests run (mk/windows.mk), and so what they need.
KERNEL_RUNS_I386 := $(shell tools/kernel-runs-i386.sh && echo yes)

# What the stages install, in one go on a new machine: what the host's
# builds need first, then the rest in the background while those build and
# run (tools/install-deps.sh --background); each later stage waits for it
# where it needs a package of it. 32-bit wine and the i386 libraries under
# it are installed only where the kernel can run them, and what the test
# machine needs where a stage runs in it (mk/test-vm.mk).
TEST_PACKAGE_LISTS = build clang fuzz linux-cross windows windows32 package \
  $(if $(KERNEL_RUNS_I386),windows32-wine) $(if $(TEST_VM_NEEDED),test-vm)

.PHONY: all run test deps unit-test asan-test clean FORCE

all: $(BUILD)/marrowquint

# Installs what building needs; deps-NAME installs the list tools/deps/NAME.txt,
# deps-test what every stage of `make test` needs.
deps:
	@tools/install-deps.sh build

deps-%:
	@tools/install-deps.sh $*

# Where a stage needs the test machine, its few packages come in with the
# host's build packages, before the rest: its image's build, the longest
# path of a new machine, then starts at once rather than after every other
# package is in.
.PHONY: deps-test
deps-test:
	@tools/install-deps.sh build $(if $(TEST_VM_NEEDED),test-vm)
	@tools/install-deps.sh --background $(filter-out build test-vm,$(TEST_PACKAGE_LISTS))
	@$(MAKE) --no-print-directory test-vm-image-ahead

WERROR := -DMARROWQUINT_WERROR=ON

# A compiler cache (Debian's ccache) in the project's cache, which every
# clone on the machine shares, for the builds that only tests are made
# from (the host's test and sanitizer builds, clang's, the fuzzers'): a
# fresh clone compiles again only what no clone compiled before. Paths are
# taken relative to the clone (CCACHE_BASEDIR), and the build folder is
# left out of what a compile with debug information is known by
# (CCACHE_NOHASHDIR), so that one clone's objects serve the next; those
# builds' debug information may then name another clone's folder. The
# builds that packages are made from (the plain build, each architecture's,
# Windows') are compiled without it, as the reproducibility check's second
# tree must be. COMPILER_CACHE=off leaves it out; where ccache is not
# installed, nothing changes.
COMPILER_CACHE ?= on
export CCACHE_DIR ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/marrowquint/ccache
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
CACHE_LAUNCHER = $$(if [ '$(COMPILER_CACHE)' = on ] && command -v ccache >/dev/null 2>&1; then \
  echo -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache; fi)

# HUGE_PAGES=off runs every program under test with transparent huge pages
# off (tests/harness/program_runner.h), as on a kernel that has them off or
# none, whatever this machine's setting.
HUGE_PAGES ?= machine
ifeq ($(HUGE_PAGES),off)
export MARROWQUINT_HUGE_PAGES := off
endif

# Configures a build for another system or processor. The environment's
# compiler and linker flags are the host's (a distribution's build exports
# its hardening flags, such as -Wl,-z,relro or -fcf-protection, which the
# Windows linker or another processor's compiler rejects): a cross build
# takes only the flags its own toolchain description gives.
CROSS_CMAKE := env -u CFLAGS -u CXXFLAGS -u LDFLAGS cmake

$(BUILD)/Makefile: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DMARROWQUINT_TESTS=OFF

$(TEST_BUILD)/Makefile: | deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Release $(WERROR) $(CACHE_LAUNCHER)

# The sanitizers' build is optimised lightly (-O1) and carries line tables
# only (-g1): all that their reports need, in under half the compile time
# of -O2 -g.
$(ASAN_BUILD)/Makefile: | deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CACHE_LAUNCHER) \
	  '-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG' -DMARROWQUINT_SANITIZE=ON $(WERROR)

$(BUILD)/marrowquint: $(BUILD)/Makefile FORCE
	cmake --build $(BUILD) -j $(JOBS) --target marrowquint

run: $(BUILD)/marrowquint
	@./$(BUILD)/marrowquint

# Its log's first line says which kernel and memory controller the host's
# rows run on; its last, that the program reaches the depth README's target
# table gives (tools/check-depth.sh, as every target's stage checks its own).
unit-test: $(TEST_BUILD)/Makefile
	@echo "== host: Linux $$(uname -r), /sys/fs/cgroup: $$(stat -fc %T /sys/fs/cgroup)," \
	  "memory controller on cgroup $(HOST_MEMORY_CGROUP)"
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)
	tools/check-depth.sh build/marrowquint $(TEST_BUILD)/marrowquint

asan-test: $(ASAN_BUILD)/Makefile
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The end-to-end tests are built for the host and run any target's programs:
# the fragments in mk/ run $(TARGET_TESTS) with the target's name, programs
# and runner in the environment (tests/harness/target.h says which).
.PHONY: end-to-end-tests
end-to-end-tests: $(TEST_BUILD)/Makefile
	cmake --build $(TEST_BUILD) -j $(JOBS) --target program_tests

TARGET_TESTS = ctest --test-dir $(TEST_BUILD) -L end-to-end --output-on-failure -j $(JOBS)

# The host's end-to-end tests with every program started a second late: no
# test may depend on how long a program takes to start.
.PHONY: test-slow-start
test-slow-start: end-to-end-tests
	cmake --build $(TEST_BUILD) -j $(JOBS) --target slow_start
	MARROWQUINT_RUNNER=$(abspath $(TEST_BUILD))/tests/slow_start $(TARGET_TESTS)

clean:
	rm -rf build*/

include $(wildcard mk/*.mk)

test:
	+@tools/run-stages.sh '$(MAKE)' $(TEST_STAGES)

FORCE:
