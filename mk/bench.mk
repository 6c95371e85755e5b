# Benchmarks: Google Benchmark for the range product and the reader, then the
# whole-process comparison of the program against the plain-C floor and the
# previous release's program.
#   make bench [BENCH_SCALE=n] [BENCH_PREVIOUS=commit] [BENCH_GROUP_MIB=m]
#     n multiplies the number of runs of each case; the commit (any name git
#     takes) is built as the previous release instead of the newest commit
#     that set another version than the working tree's (bench/previous_release.sh);
#     the comparison runs again with every run in a memory group of m MiB

BENCH_BUILD          ?= build-bench
BENCH_PREVIOUS_BUILD ?= build-bench-previous
BENCH_SCALE          ?= 1
BENCH_PREVIOUS       ?=
# The memory group of the second comparison: room for the whole stack.
BENCH_GROUP_MIB      ?= 256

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
