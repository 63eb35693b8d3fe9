# make run   install what is missing, build, serve on 127.0.0.1:8787
# make test  install what is missing, build, run every test through CTest
# make package  build the Debian package $(BUILD)/markforge_<version>_amd64.deb
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test package clean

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

clean:
	rm -rf $(BUILD)
