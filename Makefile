# Thin wrapper: `make run` builds the host alone (quietly) and plays the built-in scenario
# (options in ARGS, for instance ARGS="--log -" for the full log, or ARGS="--tty /dev/ttyUSB0");
# `make test` builds everything (tests and benchmarks too) and runs the whole suite.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build configure run test clean

all: build

configure:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug > /dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the executable and its libraries; the build's lines go to a file, shown only if it fails.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target KeybdR810 > $(BUILD)/make-run.log 2>&1 || \
	  { cat $(BUILD)/make-run.log; echo "make run: the build failed (the lines above are in $(BUILD)/make-run.log)"; exit 1; }
	@./$(BUILD)/KeybdR810 $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-release build-fuzz build-win32
