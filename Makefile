# make test   set-up, configure, build, run every test with CTest
# make run    set-up, build, start the application (headless until the desktop backend lands)
# make bench  build and run the benchmarks
PRESET ?= release
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: setup configure build test run bench clean

setup:
	scripts/setup

configure: setup
	cmake --preset $(PRESET)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 600 -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/Vesk

bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target bench
	@for program in $(BUILD_DIR)/benchmarks/*; do echo "== $$program"; "$$program" || exit 1; done

clean:
	rm -rf build
