# make test          set-up, configure, build, run every test with CTest
# make run           set-up, build the programs only, start the application
# make install       set-up, build the programs only, install them under PREFIX (default ~/.local),
#                    without debug information (KEEP_SYMBOLS=1 installs them as built, with it)
# make bench         install the benchmarks' peers (scripts/setup --bench), build and run the benchmarks
# make format-check  check that every C/C++ file is formatted (scripts/check-format)
# make bundle-tables write the bundle tables of docs/model-bundles.md from the code's bundle plans
# make asan-ci       build the suites of cmake/AsanCiSuites.cmake (platform, vesk-core, the store's C
#                    interface and its client in the application, vesk-mcp, the speech library's
#                    streaming, vocabulary, diarizer and speech-synthesis suites, the application's
#                    headless suite, the replays of the fuzz targets' seeds) with AddressSanitizer and
#                    UndefinedBehaviorSanitizer in the asan-ci preset (-O0, line tables only), every
#                    library they link instrumented, and run their tests (CTest label asan-ci);
#                    GRAMMARS_FROM=<build folder> links that build's compiled grammars instead of
#                    generating them again
# make ci            what CI runs (.ci/run): the format check, `make test` with warnings as errors
#                    in the ci preset (the release build without debug information, leaving out the
#                    asan-ci suites), then `make asan-ci` with warnings as errors, linking the
#                    release step's compiled grammars: every test program is built and run once
# WERROR=ON turns compiler warnings into errors; PRESET picks the CMake preset (release, ci, debug, asan).
PRESET ?= release
WERROR ?= OFF
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)
PREFIX ?= $(HOME)/.local
KEEP_SYMBOLS ?=
PROGRAMS := Vesk vesk-mcp vesk_core_ffi
# The tests' matrices are small: OpenBLAS's extra threads would only spin waiting for them.
TEST_ENV := OPENBLAS_NUM_THREADS=1
GRAMMARS_FROM ?=

.PHONY: setup configure build programs test run install install-built bench format-check bundle-tables asan-ci ci clean

setup:
	scripts/setup

configure: setup
	cmake --preset $(PRESET) -DVESK_WARNINGS_AS_ERRORS=$(WERROR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

programs: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(PROGRAMS)

test: build
	$(TEST_ENV) ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 600 -j $(JOBS)

run: programs
	$(BUILD_DIR)/bin/Vesk

install: programs
	$(MAKE) --no-print-directory install-built

# What `make install` copies once the programs are built (its test runs it on a build).
install-built:
	cmake --install $(BUILD_DIR) --prefix $(PREFIX) $(if $(KEEP_SYMBOLS),,--strip)

bench: configure
	scripts/setup --bench
	cmake --build $(BUILD_DIR) -j $(JOBS) --target bench
	@for program in $(BUILD_DIR)/benchmarks/*; do echo "== $$program"; "$$program" || exit 1; done

format-check: setup
	scripts/check-format

bundle-tables: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target corvane_download_tests
	VESK_SOURCE_DIR=$(CURDIR) VESK_WRITE_BUNDLE_TABLES=1 $(BUILD_DIR)/Corvane/corvane_download_tests \
	  --gtest_filter='BundleTablesTest.*'

asan-ci: setup
	cmake --preset asan-ci -DVESK_WARNINGS_AS_ERRORS=$(WERROR) -DVESK_GRAMMARS_FROM=$(GRAMMARS_FROM)
	cmake --build --preset asan-ci -j $(JOBS)
	$(TEST_ENV) ctest --preset asan-ci --timeout 600 -j $(JOBS)

ci: format-check
	$(MAKE) test WERROR=ON PRESET=ci
	$(MAKE) asan-ci WERROR=ON GRAMMARS_FROM=$(CURDIR)/build/ci

clean:
	rm -rf build
