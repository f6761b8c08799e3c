# Thin wrapper: `make run` builds and plays the built-in scenario (options in ARGS, for instance
# ARGS="--log -" for the full log); `make test` builds and runs the whole suite.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build run test clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug > /dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/KeybdR810 $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-release build-fuzz build-win32
