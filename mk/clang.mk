# The host's program and its tests built with clang as well as with g++,
# warnings failing the build as in every test build:
#   make clang-test   every unit and end-to-end test of the host, built
#                     against libstdc++ in $(CLANG_BUILD) and against LLVM's
#                     libc++ in $(CLANG_LIBCXX_BUILD) (GoogleTest built there
#                     from its packaged source: the installed one is built
#                     for libstdc++); then, under MemorySanitizer, the
#                     programs of $(CLANG_MSAN_BUILD) through the sanitized
#                     build's end-to-end suite, and the memory group
#                     reader's fuzzer for its corpus and $(MSAN_FUZZ_SECONDS) s
# Part of `make test`. CONTRIBUTING says why MemorySanitizer runs on no
# more than these.

CLANG_BUILD        ?= build-clang
CLANG_LIBCXX_BUILD ?= build-clang-libcxx
CLANG_MSAN_BUILD   ?= build-clang-msan
MSAN_FUZZ_BUILD    ?= build-fuzz-msan
CLANG_CMAKE        := CC=clang CXX=clang++ cmake
GTEST_SOURCE       ?= /usr/src/googletest
MSAN_FUZZ_SECONDS  ?= 10

.PHONY: clang-test

$(CLANG_BUILD)/Makefile: | deps deps-clang
	$(CLANG_CMAKE) -S . -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=Release $(WERROR) $(CACHE_LAUNCHER)

# The C++ library is chosen by a flag that every compile and link takes;
# the environment's own flags (a distribution's) come first, as they would.
$(CLANG_LIBCXX_BUILD)/Makefile: | deps deps-clang
	CXXFLAGS="$$CXXFLAGS -stdlib=libc++" $(CLANG_CMAKE) -S . -B $(CLANG_LIBCXX_BUILD) $(CACHE_LAUNCHER) \
	  -DCMAKE_BUILD_TYPE=Release -DMARROWQUINT_GTEST_SOURCE=$(GTEST_SOURCE) $(WERROR)

# Only the program and the fault program: the end-to-end suite that runs
# them is the sanitized build's, which leaves out the rows that no
# sanitizer's runtime lets pass (the address-space limits, say). Optimised
# and with line tables as the sanitized build is.
$(CLANG_MSAN_BUILD)/Makefile: | deps deps-clang
	$(CLANG_CMAKE) -S . -B $(CLANG_MSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CACHE_LAUNCHER) \
	  '-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG' -DMARROWQUINT_SANITIZE=ON \
	  -DMARROWQUINT_SANITIZERS=memory -DMARROWQUINT_TESTS=OFF -DMARROWQUINT_FAULT_PROGRAM=ON $(WERROR)

$(MSAN_FUZZ_BUILD)/Makefile: | deps deps-clang
	$(CLANG_CMAKE) -S fuzz -B $(MSAN_FUZZ_BUILD) -DMARROWQUINT_FUZZ_SANITIZERS=memory $(CACHE_LAUNCHER)

MSAN_PROGRAMS := MARROWQUINT_PROGRAM=$(abspath $(CLANG_MSAN_BUILD))/marrowquint \
  MARROWQUINT_FAULT_PROGRAM=$(abspath $(CLANG_MSAN_BUILD))/tests/fault_program/fault_program

# The fuzzer is built first and runs in the background while the rest is
# built and tested: it is one process, and the builds leave it a core now
# and then. Its output is shown at the end, pass or fail.
clang-test: $(CLANG_BUILD)/Makefile $(CLANG_LIBCXX_BUILD)/Makefile $(CLANG_MSAN_BUILD)/Makefile \
    $(MSAN_FUZZ_BUILD)/Makefile $(ASAN_BUILD)/Makefile
	cmake --build $(MSAN_FUZZ_BUILD) -j $(JOBS) --target group_reader_fuzzer
	@mkdir -p $(MSAN_FUZZ_BUILD)/artifacts $(MSAN_FUZZ_BUILD)/work
	@$(MSAN_FUZZ_BUILD)/group_reader_fuzzer -max_total_time=$(MSAN_FUZZ_SECONDS) -print_final_stats=1 \
	  -artifact_prefix=$(MSAN_FUZZ_BUILD)/artifacts/ $(MSAN_FUZZ_BUILD)/work fuzz/corpus/group_reader \
	  >$(MSAN_FUZZ_BUILD)/group_reader-smoke.log 2>&1 & fuzzer=$$!; \
	run() { echo "$$*"; "$$@"; }; \
	status=0; \
	{ run cmake --build $(CLANG_BUILD) -j $(JOBS) && \
	  run ctest --test-dir $(CLANG_BUILD) --output-on-failure -j $(JOBS) && \
	  run tools/check-depth.sh build-clang/marrowquint $(CLANG_BUILD)/marrowquint && \
	  run cmake --build $(CLANG_LIBCXX_BUILD) -j $(JOBS) && \
	  run ctest --test-dir $(CLANG_LIBCXX_BUILD) --output-on-failure -j $(JOBS) && \
	  run tools/check-depth.sh build-clang-libcxx/marrowquint $(CLANG_LIBCXX_BUILD)/marrowquint && \
	  run cmake --build $(CLANG_MSAN_BUILD) -j $(JOBS) && \
	  run cmake --build $(ASAN_BUILD) -j $(JOBS) --target program_tests && \
	  run env $(MSAN_PROGRAMS) ctest --test-dir $(ASAN_BUILD) -L end-to-end --output-on-failure \
	    -j $(JOBS); } || status=1; \
	wait $$fuzzer || status=1; \
	echo "== group_reader fuzzer under MemorySanitizer, $(MSAN_FUZZ_SECONDS) s:"; \
	tail -n 12 $(MSAN_FUZZ_BUILD)/group_reader-smoke.log; \
	exit $$status
