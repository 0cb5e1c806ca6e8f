# Quick start: `make demo`, `make test`. Each installs what it needs first.
JOBS    ?= $(shell nproc)
# The presets `make test` configures, builds and tests, each by the one rule
# tested-NAME: the Linux ones, the PE ones under Wine, the ARM ones under
# qemu-arm.
PRESETS ?= default asan m32 clang
WINDOWS_PRESETS ?= mingw64 mingw32
ARM_PRESETS ?= armel armel-v4t armv4
FUZZ_RUNS ?= 200000

# The tests' wall-clock limits grow by one factor where few cores are free
# (scripts/test-time-scale.sh), worked out once for the whole run; each
# preset hands it to its tests.
ifeq ($(origin PLG_TEST_TIME_SCALE),undefined)
PLG_TEST_TIME_SCALE := $(shell scripts/test-time-scale.sh)
endif
export PLG_TEST_TIME_SCALE

# The builds compile through ccache where it is installed
# (cmake/PlgCompilerCache.cmake); said once per run.
ifeq ($(MAKELEVEL),0)
ifneq ($(shell command -v ccache 2>/dev/null),)
$(info == compiler cache: ccache, in $(shell ccache -k cache_dir))
endif
endif

.PHONY: all test check golden test-steps demo bench bench-arm fuzz fuzz-build clean windows-test \
        package package-built sdk-test sdk-checked arm-test fresh-wine

all: test

# The steps of `make test`; a new step is a target added to this list.
TEST_STEPS = $(addprefix tested-,$(PRESETS) $(WINDOWS_PRESETS) $(ARM_PRESETS)) sdk-checked \
             $(addprefix fuzzed-,$(FUZZ_TARGETS))

# Each step's CPU seconds, user + system of all it ran and waited for (a
# daemon such as the Wine server is not counted): each command of a step
# adds its own to build/cpu/STEP (STEP the preset's name for its build and
# tests, sdk for the SDK's steps, fuzz for the fuzz targets'), and make test
# and make check print them at their end (scripts/cpu-table.sh).
CPU_DIR := $(CURDIR)/build/cpu
cpu = /usr/bin/time -a -o $(CPU_DIR)/$(1) -f '%U %S'
$(shell mkdir -p $(CPU_DIR))

# The steps side by side in one pool of $(JOBS) jobs, which the presets'
# builds share (their make joins this one's), each step's output shown whole
# when it ends: while one preset's tests wait on Wine, qemu or a clock, the
# others build.
test:
	scripts/deps.sh build test view m32 fuzz package windows arm
	@rm -f $(CPU_DIR)/*
	+@$(MAKE) --no-print-directory -j $(JOBS) --output-sync=target test-steps
	@scripts/cpu-table.sh $(CPU_DIR)
	@echo "== make test: every step passed"

# The default preset alone, its build and its tests: the check to run
# before a commit.
check:
	scripts/deps.sh build test
	@rm -f $(CPU_DIR)/*
	+@$(MAKE) --no-print-directory -j $(JOBS) --output-sync=target tested-default
	@scripts/cpu-table.sh $(CPU_DIR)
	@echo "== make check: passed"

# The golden files the tests compare plghost's traces, canvases and stored
# settings with, on every build (tests/e2e/golden, README.md there), written
# afresh from the default preset's plghost: after a change of behaviour, run
# this, look at `git diff tests/e2e/golden`, and commit what is meant.
golden:
	scripts/deps.sh build test
	+@$(MAKE) --no-print-directory -j $(JOBS) --output-sync=target built-default
	python3 tests/e2e/golden.py --write --bin build/default/bin

# One preset configured and built (built-NAME), then its tests run
# (tested-NAME: CMakePresets.json's test preset of the same name; its
# workflow preset, configure, build and test, does the same in one command,
# but after built-NAME its configure and its build would only find nothing
# to do, which costs seconds of make's walk over every target);
# CONFIGURE_ARGS_NAME are its extra configure arguments, which the build tree
# keeps. Other rules name built-NAME for a build they use. A build joins
# the pool of the make that runs it, or has $(JOBS) jobs of its own where
# there is none; the tests get $(JOBS) of their own (CTEST_PARALLEL_LEVEL),
# outside the pool: the programs under test never hold the pool's
# descriptors (a hostile plug-in that writes to every descriptor would hand
# the pool its bytes as job tokens, and the make would run ever more jobs at
# once).
pool_jobs = $(if $(findstring jobserver,$(MAKEFLAGS)),,-j $(JOBS))
outside_pool = MAKEFLAGS= MFLAGS=
built-%:
	$(call cpu,$*) cmake --preset $* $(CONFIGURE_ARGS_$*) >/dev/null
	+$(call cpu,$*) cmake --build --preset $* $(pool_jobs)
	@echo "== preset $* built"
tested-%: built-%
	@echo "== preset $*: tests"
	$(outside_pool) CTEST_PARALLEL_LEVEL=$(JOBS) $(call cpu,$*) ctest --preset $*

# The builds for other systems check their traces and canvases against the
# golden files in tests/e2e/golden, as the default preset does: no build waits
# for another. The PE builds share one Wine prefix, fresh each run, and so its
# server: their tests run one preset after another.
WINE_PREFIX := $(CURDIR)/build/wine
$(foreach p,$(WINDOWS_PRESETS),$(eval CONFIGURE_ARGS_$(p) = -DPLG_WINEPREFIX=$(WINE_PREFIX)))
$(addprefix built-,$(WINDOWS_PRESETS)) tested-$(firstword $(WINDOWS_PRESETS)): fresh-wine
one_after_another = $(if $(word 2,$(1)),$(eval tested-$(word 2,$(1)): tested-$(word 1,$(1)))$(call one_after_another,$(wordlist 2,$(words $(1)),$(1))))
$(call one_after_another,$(WINDOWS_PRESETS))

fresh-wine:
	-WINEPREFIX=$(WINE_PREFIX) wineserver -k 2>/dev/null
	rm -rf $(WINE_PREFIX) $(WINE_PREFIX).log

# The SDK as Debian packages: build/default/package/plg-sdk_<version>_<arch>.deb
# from the default preset, and plg-sdk-<target>_<version>_all.deb from each
# target's preset (packaged-NAME: only what that package installs is built,
# before the preset's whole build, which shares its folder).
SDK_TARGET_PRESETS := mingw64 mingw32 armel
SDK_INSTALLED := plghost gx classlib daz_uvazivad plg_raster plg_package_files
package:
	scripts/deps.sh build package windows arm
	+@$(MAKE) --no-print-directory -j $(JOBS) package-built
packaged-%:
	$(call cpu,sdk) cmake --preset $* $(CONFIGURE_ARGS_$*) >/dev/null
	+$(call cpu,sdk) cmake --build --preset $* --target $(SDK_INSTALLED) $(pool_jobs)
	cd build/$* && $(call cpu,sdk) cpack -G DEB >/dev/null
$(foreach p,$(SDK_TARGET_PRESETS),$(eval built-$(p): packaged-$(p)))
package-built: built-default $(addprefix packaged-,$(SDK_TARGET_PRESETS))
	+$(call cpu,sdk) cmake --build --preset default --target package $(pool_jobs) >/dev/null
	@ls build/default/package/*.deb $(foreach p,$(SDK_TARGET_PRESETS),build/$(p)/package/*.deb)

# The SDK installed, moved, used by the examples out of tree (find_package and
# pkg-config) and packaged; the packages unpacked and their plghost run, for
# every target; every package lintian-clean (no error, no warning).
sdk-test:
	scripts/deps.sh build test package windows arm
	+@$(MAKE) --no-print-directory -j $(JOBS) sdk-checked
# Its builds (the examples, plghost new's projects) run outside the job pool,
# one job at a time, as the presets' tests do.
sdk-checked: package-built
	$(outside_pool) $(call cpu,sdk) tests/sdk/check_sdk.sh build/default \
	  build/default/package/plg-sdk_$$(build/default/bin/plghost --version | cut -d' ' -f2)_$$(dpkg --print-architecture).deb \
	  $(foreach p,$(SDK_TARGET_PRESETS),build/$(p)/package/plg-sdk-*_all.deb)
	$(call cpu,sdk) tests/sdk/lint_packages.sh build/default/package $(foreach p,$(SDK_TARGET_PRESETS),build/$(p)/package)

# The PE builds (x86_64 and i686) under Wine, in one fresh prefix each run
# that both share (each build directory has one of its own otherwise), each
# preset built once. Their traces, canvases and stored settings are checked
# against the golden files.
windows-test:
	scripts/deps.sh build windows
	+@$(MAKE) --no-print-directory -j $(JOBS) --output-sync=target $(addprefix tested-,$(WINDOWS_PRESETS))

# The 32-bit ARM builds under qemu-arm: armel (ARMv5TE) on an ARM926 and
# armel-v4t (ARMv4T code) on an XScale, each a full run of the tests (their
# traces, canvases and settings are checked against the golden files);
# armv4 (the StrongARM) on an SA-1110, its freestanding tests and code check.
arm-test:
	scripts/deps.sh build test arm
	+@$(MAKE) --no-print-directory -j $(JOBS) --output-sync=target $(addprefix tested-,$(ARM_PRESETS))

# Only what the demo runs: plghost, the plug-in and the stand-ins it loads.
demo:
	scripts/deps.sh build
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target plghost daz_uvazivad
	build/default/bin/plghost demo --force --out-dir demo-out

bench:
	scripts/deps.sh build bench
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS) --target raster_bench
	build/bench/bin/raster_bench --benchmark_min_time=0.2

# The device's column: guest instructions under qemu-arm per entry point and
# raster operation beside plain -O2 loops, .text and the deepest stack frame,
# for each ARM preset (docs/device.md). Counts, not times: exact every run.
bench-arm:
	scripts/deps.sh build test arm
	@set -e; for p in $(ARM_PRESETS); do \
	  echo "== preset $$p"; \
	  cmake --preset $$p >/dev/null; \
	  cmake --build --preset $$p -j $(JOBS) --target device_cost >build/$$p/device-cost.log 2>&1 || \
	    { cat build/$$p/device-cost.log; exit 1; }; \
	  cat build/$$p/device-cost.md; \
	done

# A bounded run of every fuzz target, replaying the committed corpus first,
# the targets side by side (fuzzed-NAME). Only the fuzz targets are built
# there: nothing else runs in that preset. Each target's own limits: the
# image reader's inputs are whole files, and its memory is bounded (no single
# allocation above 16 MiB, 512 MiB resident with the sanitizers' own).
FUZZ_TARGETS := $(basename $(notdir $(wildcard fuzz/fuzz_*.cpp)))
FUZZ_ARGS_fuzz_raster := -max_len=4096
FUZZ_ARGS_fuzz_plugin_text := -max_len=4096
FUZZ_ARGS_fuzz_settings_text := -max_len=4096
FUZZ_ARGS_fuzz_bytes := -max_len=65536 -malloc_limit_mb=64 -rss_limit_mb=512
FUZZ_ARGS_fuzz_image := -max_len=65536 -malloc_limit_mb=16 -rss_limit_mb=512
# A whole image takes a millisecond a run, and a whole plug-in file about
# two once the corpus has grown: fewer runs unless FUZZ_RUNS is given on the
# command line.
FUZZ_RUNS_fuzz_image := 50000
FUZZ_RUNS_fuzz_bytes := 30000
# The settings file's text: a second or two, a small part of make test.
FUZZ_RUNS_fuzz_settings_text := 50000
fuzz_runs = $(if $(filter command line,$(origin FUZZ_RUNS)),$(FUZZ_RUNS),$(or $(FUZZ_RUNS_$(1)),$(FUZZ_RUNS)))
fuzz:
	scripts/deps.sh build fuzz
	+@$(MAKE) --no-print-directory -j $(JOBS) --output-sync=target $(addprefix fuzzed-,$(FUZZ_TARGETS))
fuzz-build:
	$(call cpu,fuzz) cmake --preset fuzz >/dev/null
	+$(call cpu,fuzz) cmake --build --preset fuzz --target $(FUZZ_TARGETS) $(pool_jobs)
# The bounded readers' seeds: the tests' hostile files, written small.
FUZZ_SEEDS_fuzz_bytes := build/fuzz/seeds/bytes
build/fuzz/seeds/bytes:
	mkdir -p $@.new && python3 tests/bytes/crafted.py $@.new --small && mv $@.new $@
fuzzed-fuzz_bytes: build/fuzz/seeds/bytes
fuzzed-%: fuzz-build
	@mkdir -p build/fuzz/corpus/$*
	@echo "== $* ($(call fuzz_runs,$*) runs)"
	$(call cpu,fuzz) build/fuzz/bin/$* -runs=$(call fuzz_runs,$*) -seed=1 $(FUZZ_ARGS_$*) \
	  build/fuzz/corpus/$* $(wildcard fuzz/corpus/$(patsubst fuzz_%,%,$*)) $(FUZZ_SEEDS_$*)

clean:
	rm -rf build demo-out

test-steps: $(TEST_STEPS)
