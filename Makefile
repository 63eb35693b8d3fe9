# make run   install what is missing, build, serve on 127.0.0.1:8787
# make test  install what is missing, build, run every test through CTest
# make package  build the Debian package $(BUILD)/markforge_<version>_amd64.deb
# make bench install what is missing (wrk and hyperfine too, and zint,
#            qrencode and ZXingWriter to time beside markforge), build in
#            Release mode with the benchmarks, run them, then time whole
#            generate runs (bench/compare-generate) and load the service
#            (bench/load-service); see docs/PERFORMANCE.md
# make asan  the whole test suite under AddressSanitizer and UBSan (clang)
# make tsan  the HTTP tests under ThreadSanitizer (clang)
# make fuzz  build the fuzz targets and run each for FUZZ_TIME seconds
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
BENCH_BUILD ?= build-bench
BENCH_FLAGS ?= --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true

# The sanitizer trees. The AddressSanitizer tree also builds the fuzz
# targets: one build serves both.
SAN_CXX ?= clang++-14
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_TIME ?= 60
FUZZ_TARGETS ?=

.PHONY: all deps configure build run test package bench clean asan tsan fuzz

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/markforge

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

package: build
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/markforge_*.deb

bench:
	@scripts/install-deps wrk hyperfine python3 zint qrencode zxing-cpp-tools
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARKFORGE_BENCH=ON -DMARKFORGE_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@echo "load average: $$(cut -d' ' -f1-3 /proc/loadavg)"
	$(BENCH_BUILD)/bench/markforge_bench $(BENCH_FLAGS)
	bench/compare-generate --build $(BENCH_BUILD)
	bench/load-service --build $(BENCH_BUILD)

clean:
	rm -rf $(BUILD)

$(ASAN_BUILD)/build.ninja:
	CXX=$(SAN_CXX) cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DMARKFORGE_SANITIZE=address,undefined -DMARKFORGE_FUZZ=ON $(CMAKE_FLAGS)

# Sanitizer reports go to files, so that a report from a service process a
# test started is not lost with that process's standard error; any report
# fails the run.
SAN_REPORTS = $(abspath $(ASAN_BUILD))/sanitizer-reports

asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	rm -rf $(SAN_REPORTS) && mkdir -p $(SAN_REPORTS)
	ASAN_OPTIONS=detect_stack_use_after_return=1:log_path=$(SAN_REPORTS)/asan \
	UBSAN_OPTIONS=print_stacktrace=1:log_path=$(SAN_REPORTS)/ubsan \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS); status=$$?; \
	if [ -n "$$(ls -A $(SAN_REPORTS))" ]; then cat $(SAN_REPORTS)/*; echo "asan: sanitizer reports above" >&2; exit 1; fi; \
	exit $$status

$(TSAN_BUILD)/build.ninja:
	CXX=$(SAN_CXX) cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DMARKFORGE_SANITIZE=thread $(CMAKE_FLAGS)

tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target http_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(TSAN_BUILD)/tests/http_tests --gtest_brief=1

fuzz: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target fuzz_targets
	fuzz/run.sh $(ASAN_BUILD) $(FUZZ_TIME) $(FUZZ_TARGETS)
