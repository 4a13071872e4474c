# make test          set-up, configure, build, run every test with CTest
# make run           set-up, build, start the application (headless until the desktop backend lands)
# make bench         build and run the benchmarks
# make format-check  check that every C/C++ file is formatted (scripts/check-format)
# make ci            what CI runs (.ci/run): the format check, then `make test` with warnings as errors
# WERROR=ON turns compiler warnings into errors; PRESET picks the CMake preset (release, debug, asan).
PRESET ?= release
WERROR ?= OFF
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: setup configure build test run bench format-check ci clean

setup:
	scripts/setup

configure: setup
	cmake --preset $(PRESET) -DVESK_WARNINGS_AS_ERRORS=$(WERROR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 600 -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/Vesk

bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target bench
	@for program in $(BUILD_DIR)/benchmarks/*; do echo "== $$program"; "$$program" || exit 1; done

format-check: setup
	scripts/check-format

ci: format-check
	$(MAKE) test WERROR=ON

clean:
	rm -rf build
