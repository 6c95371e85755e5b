# Fuzzing the reader, the whole dialogue and the memory group reader's
# parsing with libFuzzer (clang).
#   make fuzz [FUZZ_SECONDS=n]   runs each target for n seconds
#   make fuzz-smoke              replays the seed corpus and runs each target
#                                briefly; part of `make test`
# New inputs found go to $(FUZZ_BUILD)/work/, crashes to $(FUZZ_BUILD)/artifacts/;
# the seed corpus in fuzz/corpus/ is only read.

FUZZ_BUILD         ?= build-fuzz
FUZZ_SECONDS       ?= 300
FUZZ_SMOKE_SECONDS ?= 10
FUZZ_TARGETS       := reader dialogue group_reader
# A small quarantine keeps memory flat and the executions quick.
FUZZ_ENV           := ASAN_OPTIONS=quarantine_size_mb=8:max_malloc_fill_size=0
FUZZ_FLAGS_reader  := -dict=fuzz/reader.dict

.PHONY: fuzz fuzz-build fuzz-smoke

$(FUZZ_BUILD)/Makefile: | deps deps-fuzz
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++-14 $(CACHE_LAUNCHER)

fuzz-build: $(FUZZ_BUILD)/Makefile
	cmake --build $(FUZZ_BUILD) -j 2
	@mkdir -p $(FUZZ_BUILD)/artifacts $(foreach target,$(FUZZ_TARGETS),$(FUZZ_BUILD)/work/$(target))

define newline


endef

# $(call run-fuzzer,target,seconds)
define run-fuzzer
$(FUZZ_ENV) $(FUZZ_BUILD)/$(1)_fuzzer -max_total_time=$(2) -print_final_stats=1 $(FUZZ_FLAGS_$(1)) \
	-artifact_prefix=$(FUZZ_BUILD)/artifacts/ $(FUZZ_BUILD)/work/$(1) fuzz/corpus/$(1)

endef

fuzz: fuzz-build
	$(foreach target,$(FUZZ_TARGETS),$(call run-fuzzer,$(target),$(FUZZ_SECONDS)))

# $(call replay-corpus,target)
define replay-corpus
$(FUZZ_ENV) $(FUZZ_BUILD)/$(1)_fuzzer -runs=0 fuzz/corpus/$(1)

endef

# The short runs go side by side: each fuzzer is one process.
fuzz-smoke: fuzz-build
	$(foreach target,$(FUZZ_TARGETS),$(call replay-corpus,$(target)))
	@status=0; pids=; \
	$(foreach target,$(FUZZ_TARGETS),$(subst $(newline), ,$(call run-fuzzer,$(target),$(FUZZ_SMOKE_SECONDS))) \
	  >$(FUZZ_BUILD)/$(target)-smoke.log 2>&1 & pids="$$pids $$!";) \
	for pid in $$pids; do wait $$pid || status=1; done; \
	$(foreach target,$(FUZZ_TARGETS),echo "== $(target) fuzzer, $(FUZZ_SMOKE_SECONDS) s:"; \
	  tail -n 12 $(FUZZ_BUILD)/$(target)-smoke.log;) \
	exit $$status
