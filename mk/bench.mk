# Benchmarks: Google Benchmark for the range product and the reader, then the
# whole-process comparison of the program against the plain-C floor and the
# previous release's program.
#   make bench [BENCH_SCALE=n] [BENCH_PREVIOUS=commit] [BENCH_GROUP_MIB=m]
#     n multiplies the number of runs of each case; the commit (any name git
#     takes) is built as the previous release instead of the newest commit
#     that set another version than the working tree's (bench/previous_release.sh);
#     the comparison runs again with every run in a memory group of m MiB, and
#     where the kernel runs 32-bit programs, the i386 program in a large one

BENCH_BUILD          ?= build-bench
BENCH_PREVIOUS_BUILD ?= build-bench-previous
BENCH_SCALE          ?= 1
BENCH_PREVIOUS       ?=
# The memory group of the second comparison: room for the whole stack; and
# of the i386 one, larger than the 32-bit stack pointer's addresses suggest
# could ever bound.
BENCH_GROUP_MIB      ?= 256
BENCH_I386_GROUP_MIB ?= 8192

.PHONY: bench

$(BENCH_BUILD)/Makefile: | deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DMARROWQUINT_BENCHMARKS=ON -DMARROWQUINT_TESTS=OFF

# Everything is built before anything is measured. Where there is no
# previous release (no git, or no earlier version), the script says so and
# the comparison runs without it.
bench: $(BENCH_BUILD)/Makefile
	cmake --build $(BENCH_BUILD) -j 2
	bench/previous_release.sh $(BENCH_PREVIOUS_BUILD) $(BENCH_PREVIOUS) >$(BENCH_BUILD)/previous-program
	$(BENCH_BUILD)/bench/marrowquint_benchmarks
	$(BENCH_BUILD)/bench/compare_runs $(BENCH_BUILD)/marrowquint $(BENCH_BUILD)/bench/marrowquint_floor \
		$$(cat $(BENCH_BUILD)/previous-program) --scratch=$(BENCH_BUILD) --scale=$(BENCH_SCALE)
	@echo "== the same in a memory group of $(BENCH_GROUP_MIB) MiB, as in a container"
	$(BENCH_BUILD)/bench/compare_runs $(BENCH_BUILD)/marrowquint $(BENCH_BUILD)/bench/marrowquint_floor \
		$$(cat $(BENCH_BUILD)/previous-program) --scratch=$(BENCH_BUILD) --scale=$(BENCH_SCALE) \
		--group=$(BENCH_GROUP_MIB)
	@$(if $(KERNEL_RUNS_I386),$(MAKE) --no-print-directory bench-i386,echo "== no i386 comparison: this kernel runs no 32-bit programs")

# The i386 program against an i386 floor, run directly by the kernel, in a
# large memory group: where the stack pointer's addresses lie above what a
# group allows, a 32-bit build must read the group no more often than
# x86-64's does. Only where the kernel runs 32-bit programs.
.PHONY: bench-i386
bench-i386: $(BENCH_BUILD)/Makefile linux-i386
	cmake --build $(BENCH_BUILD) -j 2 --target compare_runs
	i686-linux-gnu-gcc -O2 -static -pthread -o $(BENCH_BUILD)/marrowquint_floor_i386 bench/floor.c
	@echo "== i386, run directly, in a memory group of $(BENCH_I386_GROUP_MIB) MiB"
	$(BENCH_BUILD)/bench/compare_runs build-i386/marrowquint $(BENCH_BUILD)/marrowquint_floor_i386 \
		--scratch=$(BENCH_BUILD) --scale=$(BENCH_SCALE) --group=$(BENCH_I386_GROUP_MIB)
