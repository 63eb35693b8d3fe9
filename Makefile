# make run   install what is missing, build, serve on 127.0.0.1:8787
# make test  install what is missing, build, run every test through CTest
# make package  build the Debian package $(BUILD)/markforge_<version>_amd64.deb
# make bench install what is missing (wrk and hyperfine too), build in Release
#            mode with the benchmarks, run them, then time whole generate
#            runs (bench/compare-generate) and load the service
#            (bench/load-service); see docs/PERFORMANCE.md
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
BENCH_BUILD ?= build-bench
BENCH_FLAGS ?= --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true

.PHONY: all deps configure build run test package bench clean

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
	@scripts/install-deps wrk hyperfine python3
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARKFORGE_BENCH=ON -DMARKFORGE_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@echo "load average: $$(cut -d' ' -f1-3 /proc/loadavg)"
	$(BENCH_BUILD)/bench/markforge_bench $(BENCH_FLAGS)
	bench/compare-generate --build $(BENCH_BUILD)
	bench/load-service --build $(BENCH_BUILD)

clean:
	rm -rf $(BUILD)
