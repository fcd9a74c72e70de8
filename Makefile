# Thin wrapper around CMake. `make run` and `make test` install missing Debian packages first.
BUILD      ?= build
TEST_BUILD ?= build-test
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)

.PHONY: all deps build run test test-unit clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURVIK_BUILD_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target murvik

run: build
	./$(BUILD)/murvik

# Every suite: unit and end-to-end tests in a headless desktop session, then the unit
# tests again under AddressSanitizer and UBSan.
test: deps
	scripts/test

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(ASAN_BUILD)
