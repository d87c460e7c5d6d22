# vantler: top-level commands over CMake.
#   make            install missing Debian packages, optimised build of build/vantler
#   make test       the same, then every test through ctest
#   make test-asan  the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   make test-tsan  the concurrency tests under ThreadSanitizer
#   make bench      optimised build, then every benchmark as one table; refuses
#                   to start on a busy machine (scripts/quiet; VANTLER_ANY_LOAD=1
#                   runs anyway, timings then "not judged")
#   make demo       the chat against a local gateway stand-in
#   make fuzz       libFuzzer builds of the fuzz targets (clang), in build-fuzz
#   make fuzz-run   each fuzz target for FUZZ_SECONDS seconds (default 30); a run of
#                   more than 60 s a target waits for a quiet machine (scripts/quiet)
#   make format-check  clang-format over the tracked sources, changing nothing
#   make tidy       clang-tidy over the program's sources (.clang-tidy)
#   make package    the Debian package and its debug-symbols package, in build
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja
CTEST_FLAGS ?= --output-on-failure -j$(JOBS) --timeout 300
FUZZ_SECONDS ?= 30

.PHONY: all deps configure build test test-asan test-tsan bench demo fuzz fuzz-run format-check tidy \
  install package clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build build -j$(JOBS)

test: build
	cd build && ctest $(CTEST_FLAGS)

test-asan: deps
	@cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
	  -DVANTLER_SANITIZE=address,undefined >/dev/null
	@cmake --build build-asan -j$(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest $(CTEST_FLAGS) -LE no-asan

test-tsan: deps
	@cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVANTLER_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j$(JOBS) --target vantler_concurrency_tests
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1" ctest $(CTEST_FLAGS) -L concurrency \
	  -LE httplib-test-servers
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest $(CTEST_FLAGS) -L httplib-test-servers

# The check comes first, before the build puts its own load on the machine;
# run-bench then lets that load settle before each benchmark.
bench:
	@scripts/quiet
	@$(MAKE) --no-print-directory build
	@scripts/run-bench build

demo: build
	@scripts/demo

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVANTLER_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j$(JOBS) --target fuzz_targets

fuzz-run: fuzz
	@scripts/run-fuzz build-fuzz $(FUZZ_SECONDS)

format-check: deps
	@git ls-files '*.cpp' '*.hpp' '*.h' | xargs clang-format --dry-run -Werror
	@echo "format-check: clean"

tidy: configure
	@scripts/run-tidy build

install: build
	cmake --install build $(if $(PREFIX),--prefix $(PREFIX))

package: build
	cd build && cpack -G DEB

clean:
	rm -rf build build-asan build-tsan build-fuzz
