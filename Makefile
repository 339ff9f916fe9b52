# Thin wrappers over cmake and ctest. Both entry points install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench clean

all: build

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds and starts the program (under a virtual display when there is none).
run: build
	./scripts/run-program $(BUILD)/tandeko

# Builds and runs every test with the services the tests use.
test: build
	./scripts/with-test-services ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	./scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD)
