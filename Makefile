# SPDX-License-Identifier: MIT
# Two commands on a fresh machine: `make run` and `make test`.
BUILD     ?= build
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
# Tests mostly wait (sampling windows, servers, X, terminals): four more of
# them at a time than there are cores keep the cores busy.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 4 )))
CMAKE_GEN  = cmake -G Ninja -S .
ARGS      ?=

.PHONY: all deps build run test test-main test-shipped test-asan test-tsan build-shipped build-asan build-tsan check-shipped check-asan check-tsan bench fuzz install package clean

all: build

# The program alone: the tests stay off, so the build packages are enough.
build:
	@sh scripts/setup-deps.sh build
	$(CMAKE_GEN) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIOTALLY_TESTS=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/iotally $(ARGS)

# Every test once: the unit tests (the program they run included) under
# AddressSanitizer and UBSan, the rest on the build that ships, the thread
# tests under ThreadSanitizer besides.
test:
	@sh scripts/setup-deps.sh test
	$(MAKE) --no-print-directory test-shipped test-asan test-tsan

# Every test on the build that ships, the unit tests too.
test-main:
	$(CMAKE_GEN) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIOTALLY_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS)

# Each run below is its build, then its check.
test-shipped: build-shipped check-shipped
test-asan: build-asan check-asan
test-tsan: build-tsan check-tsan

# The tests that are not unit tests, on the build that ships: the window
# on X servers, Prometheus, the files that ship and the package, the
# kernel setting. The program is the one `make run` built. The unit test
# programs are not built here: CTest stands in a test <program>_NOT_BUILT
# for each, which is left out too.
build-shipped:
	$(CMAKE_GEN) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIOTALLY_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target iotally_tests_shipped
check-shipped:
	ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS) -LE '^unit$$' -E '_NOT_BUILT$$' --no-tests=error

# The sanitizer builds make only the test programs their runs take (the
# target iotally_tests_<label>) and what those need.
#
# The unit tests with AddressSanitizer and UBSan. Those that run the built
# program as a process run this build's, sanitized, over the paths that
# only a whole process takes (entry, exit statuses, signals, the watch
# loop on a terminal, output files).
build-asan:
	$(CMAKE_GEN) -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DIOTALLY_SANITIZE=address >/dev/null
	cmake --build $(BUILD)-asan -j $(JOBS) --target iotally_tests_unit
check-asan:
	ctest --test-dir $(BUILD)-asan --output-on-failure -j $(TEST_JOBS) -L '^unit$$' --no-tests=error

# The monitor thread and signal paths under ThreadSanitizer.
build-tsan:
	$(CMAKE_GEN) -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=Debug -DIOTALLY_SANITIZE=thread >/dev/null
	cmake --build $(BUILD)-tsan -j $(JOBS) --target iotally_tests_tsan
check-tsan:
	ctest --test-dir $(BUILD)-tsan --output-on-failure -j $(TEST_JOBS) -L tsan --no-tests=error

bench:
	@sh scripts/setup-deps.sh bench
	$(CMAKE_GEN) -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DIOTALLY_BENCH=ON -DIOTALLY_TESTS=OFF >/dev/null
	cmake --build $(BUILD)-bench -j $(JOBS)
	sh scripts/run-benchmarks.sh $(BUILD)-bench

# Each fuzz target for a bounded time (FUZZ_SECONDS, default 60).
fuzz:
	@sh scripts/setup-deps.sh fuzz
	$(CMAKE_GEN) -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DIOTALLY_FUZZ=ON -DIOTALLY_TESTS=OFF >/dev/null
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	sh scripts/run-fuzzers.sh $(BUILD)-fuzz $${FUZZ_SECONDS:-60}

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX),)

package:
	@sh scripts/setup-deps.sh package
	$(MAKE) --no-print-directory build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(BUILD)-alone $(BUILD)-asan $(BUILD)-tsan $(BUILD)-bench $(BUILD)-fuzz
