# The front door. `make run` and `make test` work on a fresh Debian 12 machine: both
# install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Compiler cache entries name paths relative to the checkout, so a fresh clone elsewhere on
# the same machine (CI's) reuses what an earlier build compiled.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
# Every object is built with the shared precompiled header; without these the compiler
# cache refuses each of them as uncacheable and a warm cache saves nothing.
export CCACHE_SLOPPINESS ?= pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: all deps configure build run test test-asan test-asan-core bench clean
ASAN_BUILD ?= build-asan
ASAN_CORE_TESTS = core_test platform_test commands_test config_test store_test app_test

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
	@$(MAKE) --no-print-directory test BUILD=$(ASAN_BUILD) CMAKE_FLAGS="-DZV_ASAN=ON -DCMAKE_BUILD_TYPE=Debug"

# The kernel, platform, configuration, store and start-up tests under AddressSanitizer and
# UndefinedBehaviorSanitizer; CI runs this before the full suite.
test-asan-core: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DZV_ASAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@ninja -C $(ASAN_BUILD) -j $(JOBS) $(ASAN_CORE_TESTS)
	@set -e; for t in $(ASAN_CORE_TESTS); do \
	  exe=$$(find $(ASAN_BUILD)/src -name $$t -type f -perm -u+x | head -1); \
	  echo "== $$t (sanitizers)"; \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 $$exe --gtest_brief=1; \
	done

bench: build
	@bash scripts/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-asan frontend/node_modules/.install-stamp
