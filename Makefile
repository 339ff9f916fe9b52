# Thin wrappers over cmake and ctest. Both entry points install what is missing first.
BUILD ?= build
RUN_BUILD ?= build-run
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 600

.PHONY: all deps configure build run test test-sanitized fuzz bench soak clean

all: build

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Starts the stand-in upstream service and a build of the program pointed at it (under a virtual display
# when there is none). Sign in with the demo account of the README.
run: build
	./scripts/run-with-standin $(BUILD) $(RUN_BUILD)

# Builds and runs every test with the services the tests use.
test: build
	./scripts/with-test-services ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer, then with ThreadSanitizer.
test-sanitized: deps
	JOBS=$(JOBS) ./scripts/test-sanitized address
	JOBS=$(JOBS) ./scripts/test-sanitized thread

# Every fuzz target for FUZZ_SECONDS each; then its corpus in tests/fuzz/corpus keeps only as few of its inputs
# and the run's finds as reach the coverage of them all.
fuzz: deps
	JOBS=$(JOBS) ./scripts/run-fuzzers $(FUZZ_SECONDS)

bench: build
	./scripts/run-benchmarks $(BUILD)

# The real program driven through its web application for SOAK_MINUTES (default 30), a round of work at most
# every SOAK_ROUND_SECONDS (default 10), printing the PSS of its process tree every 5 minutes and the growth
# per hour. It has its own build, whose stand-in service listens on SOAK_PORT, so that it never takes the
# port of the end-to-end tests.
SOAK_BUILD ?= build-soak
SOAK_PORT ?= 18543
soak: deps
	cmake -S . -B $(SOAK_BUILD) -G Ninja -DTK_BUILD_BENCH=OFF -DTK_E2E_STANDIN_PORT=$(SOAK_PORT)
	cmake --build $(SOAK_BUILD) -j $(JOBS) --target tandeko-e2e-standin tandeko-standin
	./scripts/with-test-services ./scripts/soak $(SOAK_BUILD) $(SOAK_PORT)

clean:
	rm -rf $(BUILD) $(RUN_BUILD) $(SOAK_BUILD) build-address build-thread build-fuzz
