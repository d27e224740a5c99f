# The front door. `make run` and `make test` work on a fresh Debian 12 machine: both
# install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test test-backend test-frontend test-e2e test-asan bench clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@ninja -C $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run-app.sh $(BUILD)/zorvane

test: build
	@bash scripts/run-tests.sh $(BUILD)

test-asan:
	@$(MAKE) --no-print-directory test BUILD=build-asan CMAKE_FLAGS="-DZV_ASAN=ON -DCMAKE_BUILD_TYPE=Debug"

bench: build
	@bash scripts/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-asan frontend/node_modules/.install-stamp
