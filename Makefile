# The commands of this project. `make test` is what CI runs.
BUILD ?= build
JOBS  ?= $(shell nproc)
# Debug information of the sanitizer builds: line tables are all their reports need, and
# they compile 12-40% faster than full information. SAN_DEBUG=-g for a debugger.
SAN_DEBUG ?= -g1
CMAKE_GEN = -G Ninja

.PHONY: all deps test lint asan asan-build tsan tsan-build soak soak-tsan bench fuzz fuzz-build run run-utility release-tree screenshots format clean

all: asan

deps:
	scripts/install-deps

# Everything under AddressSanitizer and UndefinedBehaviorSanitizer, then the threaded
# modules again under ThreadSanitizer, then the fuzz harnesses built (not run), so that none
# breaks unseen. CI runs the naming check over every file (make lint LINT_ALL=1) after it.
test: deps asan tsan fuzz-build

asan: asan-build
	cd $(BUILD)/asan && ctest --output-on-failure -j $(JOBS)

ASAN_CONFIGURE = cmake -S . -B $(BUILD)/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 $(SAN_DEBUG)" -DQMH_SANITIZE=address -DQMH_WERROR=ON

asan-build:
	$(ASAN_CONFIGURE)
	cmake --build $(BUILD)/asan -j $(JOBS)

# Names as STYLE.md says (.clang-tidy), in the files changed against LINT_BASE (by default
# where this branch left main, or HEAD~1 on main), or in every file with LINT_ALL=1. Uses the
# ASan tree's compile commands (configuring it when it has none), and for the benchmarks and
# fuzz harnesses a clang tree that is configured, never built.
LINT_BASE ?=
LINT_ALL ?=

lint:
	scripts/install-deps fuzz
	@[ -f $(BUILD)/asan/compile_commands.json ] || $(ASAN_CONFIGURE)
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/lint $(CMAKE_GEN) -DQMH_SANITIZE=address \
	  -DQMH_FUZZ=ON -DQMH_BENCH=ON -DQMH_PCH=OFF > /dev/null
	LINT_BASE=$(LINT_BASE) scripts/lint $(BUILD)/asan $(BUILD)/lint -j $(JOBS) $(if $(LINT_ALL),--all)

tsan: tsan-build
	cd $(BUILD)/tsan && ctest -L tsan --output-on-failure -j $(JOBS)

tsan-build:
	cmake -S . -B $(BUILD)/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 $(SAN_DEBUG)" -DQMH_SANITIZE=thread -DQMH_WERROR=ON
	cmake --build $(BUILD)/tsan -j $(JOBS) --target tsan-tests

# The suite under load: ctest with twice as many jobs as cores, each test program run until
# it fails or SOAK_REPEAT times, while stress-ng keeps every core busy (stopped at the end).
SOAK_REPEAT ?= 20
SOAK_JOBS   ?= $(shell echo $$((2 * $$(nproc))))

soak: asan-build
	scripts/install-deps soak
	scripts/soak $(BUILD)/asan -j $(SOAK_JOBS) --repeat until-fail:$(SOAK_REPEAT)

# The same for the ThreadSanitizer programs.
soak-tsan: tsan-build
	scripts/install-deps soak
	scripts/soak $(BUILD)/tsan -L tsan -j $(SOAK_JOBS) --repeat until-fail:$(SOAK_REPEAT)

# Optimised build; every benchmark program runs and prints its ratios to its baseline.
bench: deps
	cmake -S . -B $(BUILD)/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQMH_BENCH=ON
	cmake --build $(BUILD)/release -j $(JOBS) --target benchmarks
	@while read -r b; do echo "== $$b"; "$$b" || exit 1; done < $(BUILD)/release/benchmarks.list

# libFuzzer harnesses (clang), built as fuzzers are usually built (-O1, line tables), then each
# run for FUZZ_SECONDS from its seed corpus; the working corpora stay in $(BUILD)/fuzz/fuzz-work.
# Run one by hand with e.g. build/fuzz/fuzz/plist/plist_reader_fuzzer.
FUZZ_SECONDS ?= 30

fuzz-build:
	scripts/install-deps fuzz
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
	  -DQMH_SANITIZE=address -DQMH_FUZZ=ON -DQMH_WERROR=ON
	cmake --build $(BUILD)/fuzz -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	scripts/fuzz-run $(BUILD)/fuzz $(FUZZ_SECONDS)

# The optimised tree of the programs. Packages are checked again only when their list changed,
# and the tree configured only when it has none: ninja runs cmake itself when a CMakeLists.txt
# changes. A program started again thus starts at once.
RELEASE = $(BUILD)/release

$(RELEASE)/deps.stamp: scripts/install-deps
	scripts/install-deps
	@mkdir -p $(RELEASE)
	@touch $@

$(RELEASE)/build.ninja: | $(RELEASE)/deps.stamp
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release

release-tree: $(RELEASE)/deps.stamp $(RELEASE)/build.ninja

# The main program, Fendral, optimised, against the virtual card, which saves the frame it
# shows as FENDRAL_OUTPUT. QMH_SIM_DEVICES set in the environment chooses other cards.
FENDRAL_OUTPUT ?= $(abspath $(BUILD))/fendral-output.png

run: release-tree
	cmake --build $(RELEASE) -j $(JOBS) --target Fendral
	@echo "Choose External (or Internal) Key and tick \"Send key image to output\": the frame"
	@echo "the virtual card then shows is saved as $(FENDRAL_OUTPUT)"
	QMH_SIM_DEVICES="$${QMH_SIM_DEVICES-pellorin:dump=$(FENDRAL_OUTPUT)}" $(RELEASE)/apps/fendral/Fendral

# Vantrelwood Utility, optimised, against one virtual Halvern box; QMH_SIM_DEVICES set in the
# environment chooses other boxes.
run-utility: release-tree
	cmake --build $(RELEASE) -j $(JOBS) --target VantrelwoodUtility
	QMH_SIM_DEVICES="$${QMH_SIM_DEVICES-vantrelwood:model=halvern}" $(RELEASE)/apps/vantrelwood-utility/vantrelwood-utility

# The README's pictures in docs/, taken and checked by the two programs' screen smoke tests.
screenshots: asan-build
	QMH_SCREENSHOTS_DIR=$(abspath docs) ctest --test-dir $(BUILD)/asan -L screenshots --output-on-failure

format:
	git ls-files '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -r clang-format -i

clean:
	rm -rf $(BUILD)
