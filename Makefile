# The project's commands. `make run` builds and starts the program;
# `make test` builds and runs every test.

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)

# Test targets that `make test` runs; the fragments in mk/ add theirs.
TEST_TARGETS := unit-test asan-test

.PHONY: all run test deps unit-test asan-test clean FORCE

all: $(BUILD)/marrowquint

# Installs what building needs; deps-NAME installs the list tools/deps/NAME.txt.
deps:
	@tools/install-deps.sh build

deps-%:
	@tools/install-deps.sh $*

$(BUILD)/Makefile: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

$(ASAN_BUILD)/Makefile: | deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARROWQUINT_SANITIZE=ON

# The tests build with warnings as errors: a warning is the project's to fix.
# A plain build (make, make run) never fails on one.
WERROR := -DMARROWQUINT_WERROR=ON

$(BUILD)/marrowquint: $(BUILD)/Makefile FORCE
	cmake --build $(BUILD) -j $(JOBS) --target marrowquint

run: $(BUILD)/marrowquint
	@./$(BUILD)/marrowquint

unit-test: $(BUILD)/Makefile
	cmake -S . -B $(BUILD) $(WERROR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

asan-test: $(ASAN_BUILD)/Makefile
	cmake -S . -B $(ASAN_BUILD) $(WERROR) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The end-to-end tests are built for the host and run any target's programs:
# the fragments in mk/ run $(TARGET_TESTS) with the target's name, programs
# and runner in the environment (tests/support/target.h says which).
.PHONY: end-to-end-tests
end-to-end-tests: $(BUILD)/Makefile
	cmake -S . -B $(BUILD) $(WERROR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target program_tests

TARGET_TESTS = ctest --test-dir $(BUILD) -L end-to-end --output-on-failure -j $(JOBS)

clean:
	rm -rf build*/

include $(wildcard mk/*.mk)

test: $(TEST_TARGETS)

FORCE:
