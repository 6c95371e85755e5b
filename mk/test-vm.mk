# The project's test machine: one virtual machine with a kernel of its own
# (tests/machines/test_vm.sh), for the tests that the host's kernel cannot
# run: the 32-bit Windows tests where it runs no 32-bit programs
# (mk/windows.mk, WINDOWS32_PATH), the i386 programs run directly there too
# (mk/linux-cross.mk, NATIVE_KIN_PATH), and the memory rows on a real
# cgroup v2 where its memory controller is bound to cgroup v1 (below,
# CGROUP_V2_PATH). Its image is built the first time and again after a
# change to its recipe (tests/machines/test_vm/), named by the recipe's
# hash and kept in a cache that every clone of the project on the machine
# shares (TEST_VM_CACHE, under $XDG_CACHE_HOME), never in a build folder: a
# fresh clone uses the image an earlier one built. VM_TEST_ARGUMENTS go to
# the test program in the virtual machine (a --gtest_filter, say).
TEST_VM_CACHE ?= $(or $(WINDOWS32_VM_CACHE),$(or $(XDG_CACHE_HOME),$(HOME)/.cache)/marrowquint/test-vm)

# Whether this machine's memory controller is on cgroup v2, where the
# host's own memory groups are real v2 ones: it lists memory among the
# controllers of the unified hierarchy, at either of its usual places (a
# controller bound to a v1 hierarchy is not listed there).
HOST_MEMORY_CGROUP_V2 := $(shell grep -qsw memory /sys/fs/cgroup/cgroup.controllers \
  /sys/fs/cgroup/unified/cgroup.controllers && echo yes)
HOST_MEMORY_CGROUP := $(if $(HOST_MEMORY_CGROUP_V2),v2,$(if \
  $(wildcard /sys/fs/cgroup/memory/memory.limit_in_bytes),v1,none))

# CGROUP_V2_PATH chooses where the memory rows meet a real cgroup v2:
# `auto` on the host where its memory controller is on v2 (unit-test runs
# them there), else in the test machine; `vm` in the test machine on any
# host, the host's own rows beside; `off` nowhere but the host, which on a
# cgroup v1 host leaves only the made-up v2 groups.
CGROUP_V2_PATH ?= auto
CGROUP_V2_USES_VM = $(if $(filter vm,$(CGROUP_V2_PATH)),yes,$(if \
  $(filter auto,$(CGROUP_V2_PATH)),$(if $(HOST_MEMORY_CGROUP_V2),,yes)))

# Whether a stage of `make test` runs in the test machine on this one.
TEST_VM_NEEDED = $(or $(WINDOWS32_USES_VM),$(CGROUP_V2_USES_VM))

.PHONY: test-vm-image-ahead windows32-vm-image-ahead test-cgroup-v2 test-cgroup-v2-vm \
  deps-windows32-vm

# Where a stage needs the test machine, `make test` starts its image's build
# at its first stage, in the background once the packages are in, at the
# lowest priority: it takes the time the other stages leave idle. The
# stages that boot the machine wait for that build rather than start their
# own, and build it themselves if that one failed. Nothing is built when
# the image is there.
test-vm-image-ahead:
	@if [ -n '$(TEST_VM_NEEDED)' ]; then \
	  mkdir -p build-deps; \
	  echo "building the test machine's image in the background, unless it is there" \
	    "(log: build-deps/test-vm-image.log)"; \
	  (tools/install-deps.sh test-vm && MARROWQUINT_VM_TIMEOUT=3600 nice -n 19 \
	    tests/machines/test_vm.sh '$(TEST_VM_CACHE)' --image) \
	    </dev/null >build-deps/test-vm-image.log 2>&1 & \
	fi

# The name it had when the machine ran the 32-bit Windows tests alone.
windows32-vm-image-ahead: test-vm-image-ahead

# The memory rows (every row that makes a memory group, real or made up:
# tests/CMakeLists.txt lists them for the build) on a real cgroup v2. The
# log says which kernel and hierarchy they ran on: unit-test's first line
# for the host, the guest's first line in the test machine.
test-cgroup-v2: end-to-end-tests
	@case '$(CGROUP_V2_PATH)' in \
	  auto) if [ -n '$(HOST_MEMORY_CGROUP_V2)' ]; then \
	          echo "== the memory controller here is on cgroup v2: unit-test ran the memory rows on it" \
	            "(Linux $$(uname -r), /sys/fs/cgroup: $$(stat -fc %T /sys/fs/cgroup))"; \
	        else \
	          echo "== the memory controller here is on cgroup $(HOST_MEMORY_CGROUP):" \
	            "the memory rows run on cgroup v2 in the test machine"; \
	          $(MAKE) --no-print-directory test-cgroup-v2-vm; \
	        fi;; \
	  vm) $(MAKE) --no-print-directory test-cgroup-v2-vm;; \
	  off) echo "== the memory rows on a real cgroup v2 left out (CGROUP_V2_PATH=off);" \
	         "the host's memory controller is on cgroup $(HOST_MEMORY_CGROUP)";; \
	  *) echo "CGROUP_V2_PATH is auto, vm or off, not '$(CGROUP_V2_PATH)'" >&2; exit 2;; \
	esac

# Rows that fail on the test machine's real cgroup v2 for a reason of the
# program's, not of the suite's (a colon between two), until the program
# is fixed: they run there after the others, and their verdicts are shown
# but do not fail the stage. Each must be taken out of this list once it
# passes there.
# None today.
CGROUP_V2_VM_EXPECTED_FAILURES :=

test-cgroup-v2-vm: end-to-end-tests | deps-test-vm
	MARROWQUINT_VM_TARGET=linux-x86_64 MARROWQUINT_VM_EXPECTED_FAILURES='$(CGROUP_V2_VM_EXPECTED_FAILURES)' \
	  tests/machines/test_vm.sh '$(TEST_VM_CACHE)' $(TEST_BUILD)/tests/program_tests \
	  $(TEST_BUILD)/marrowquint $(TEST_BUILD)/tests/fault_program/fault_program \
	  --gtest_filter=$$(cat $(TEST_BUILD)/tests/memory_rows.filter)$(if \
	  $(CGROUP_V2_VM_EXPECTED_FAILURES),-$(CGROUP_V2_VM_EXPECTED_FAILURES)) $(VM_TEST_ARGUMENTS)

# The name its package list had when the machine ran the 32-bit Windows
# tests alone.
deps-windows32-vm: deps-test-vm
