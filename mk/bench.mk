# Benchmarks: Google Benchmark for the range product and the reader, then the
# whole-process comparison of the program against the plain-C floor.
#   make bench [BENCH_SCALE=n]   n multiplies the number of runs of each case

BENCH_BUILD ?= build-bench
BENCH_SCALE ?= 1

.PHONY: bench

$(BENCH_BUILD)/Makefile: | deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DMARROWQUINT_BENCHMARKS=ON -DMARROWQUINT_TESTS=OFF

bench: $(BENCH_BUILD)/Makefile
	cmake --build $(BENCH_BUILD) -j 2
	$(BENCH_BUILD)/bench/marrowquint_benchmarks
	$(BENCH_BUILD)/bench/compare_runs $(BENCH_BUILD)/marrowquint $(BENCH_BUILD)/bench/marrowquint_floor \
		--scratch=$(BENCH_BUILD) --scale=$(BENCH_SCALE)
