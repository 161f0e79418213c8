# The two front doors: `make show` and `make test`.
JOBS ?= $(shell nproc)
# Let a fresh clone in another folder reuse the compiler cache of earlier builds.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
CMAKE_GEN := -G Ninja

.PHONY: all setup build test test-plain test-asan test-tsan bench fuzz show clean

all: build

setup:
	@bash scripts/setup

build/build.ninja:
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release

build: setup build/build.ninja
	cmake --build build -j $(JOBS)

build-asan/build.ninja:
	cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=address -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"

build-tsan/build.ninja:
	cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=thread -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"

test: setup
	@$(MAKE) --no-print-directory test-plain
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-tsan

test-plain: build
	cd build && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan/build.ninja
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Only the concurrency tests run under ThreadSanitizer.
test-tsan: build-tsan/build.ninja
	cmake --build build-tsan -j $(JOBS) --target vexmira_tests vexmira
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -R 'Concurrency'

bench: setup
	@bash scripts/bench

fuzz: setup
	@bash scripts/fuzz

show: setup
	@bash scripts/show

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz
