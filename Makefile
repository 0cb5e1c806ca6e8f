# Quick start: `make demo`, `make test`. Each installs what it needs first.
JOBS    ?= $(shell nproc)
PRESETS ?= default asan m32 clang
FUZZ_RUNS ?= 200000

.PHONY: all test demo bench bench-arm fuzz clean windows-test package sdk-test arm-test

all: test

define build_preset
	cmake --preset $(1) >/dev/null
	cmake --build --preset $(1) -j $(JOBS)
endef

test:
	scripts/deps.sh build test view m32 fuzz package
	@set -e; for p in $(PRESETS); do \
	  echo "== preset $$p"; \
	  cmake --preset $$p >/dev/null; \
	  cmake --build --preset $$p -j $(JOBS); \
	  ctest --preset $$p -j $(JOBS); \
	done
	$(MAKE) sdk-test
	$(MAKE) fuzz
	$(MAKE) windows-test
	$(MAKE) arm-test

# The SDK as Debian packages: build/default/package/plg-sdk_<version>_<arch>.deb
# from the default preset, and plg-sdk-<target>_<version>_all.deb from each
# target's preset (only what those install is built there).
SDK_TARGET_PRESETS := mingw64 mingw32 armel
SDK_INSTALLED := plghost gx classlib daz_uvazivad plg_raster plg_package_files
package:
	scripts/deps.sh build package windows arm
	$(call build_preset,default)
	cmake --build --preset default --target package >/dev/null
	@set -e; for p in $(SDK_TARGET_PRESETS); do \
	  cmake --preset $$p >/dev/null; \
	  cmake --build --preset $$p -j $(JOBS) --target $(SDK_INSTALLED); \
	  (cd build/$$p && cpack -G DEB >/dev/null); \
	done
	@ls build/default/package/*.deb $(foreach p,$(SDK_TARGET_PRESETS),build/$(p)/package/*.deb)

# The SDK installed, moved, used by the examples out of tree (find_package and
# pkg-config) and packaged; the package unpacked and its plghost run; every
# package lintian-clean (no error, no warning).
sdk-test: package
	tests/sdk/check_sdk.sh build/default \
	  build/default/package/plg-sdk_$$(build/default/bin/plghost --version | cut -d' ' -f2)_$$(dpkg --print-architecture).deb \
	  $(foreach p,$(SDK_TARGET_PRESETS),build/$(p)/package/plg-sdk-*_all.deb)
	tests/sdk/lint_packages.sh build/default/package $(foreach p,$(SDK_TARGET_PRESETS),build/$(p)/package)

# The PE builds (x86_64 and i686) under Wine, in one fresh prefix each run
# that both share (each build directory has one of its own otherwise), each
# preset built once. Their trace and canvas are checked against the default
# preset's plghost.
WINE_PREFIX := $(CURDIR)/build/wine
windows-test:
	scripts/deps.sh build windows
	$(call build_preset,default)
	-WINEPREFIX=$(WINE_PREFIX) wineserver -k 2>/dev/null
	rm -rf $(WINE_PREFIX) $(WINE_PREFIX).log
	@set -e; for p in mingw64 mingw32; do \
	  echo "== preset $$p"; \
	  cmake --preset $$p -DPLG_WINEPREFIX=$(WINE_PREFIX) >/dev/null; \
	  cmake --build --preset $$p -j $(JOBS); \
	  ctest --preset $$p -j $(JOBS); \
	done

# The 32-bit ARM builds under qemu-arm: armel (ARMv5TE) on an ARM926 and
# armel-v4t (ARMv4T code) on an XScale, each a full run of the tests (their
# traces, canvases and settings are checked against the default preset's);
# armv4 (the StrongARM) on an SA-1110, its freestanding tests and code check.
arm-test:
	scripts/deps.sh build test arm
	$(call build_preset,default)
	@set -e; for p in armel armel-v4t armv4; do \
	  echo "== preset $$p"; \
	  cmake --preset $$p >/dev/null; \
	  cmake --build --preset $$p -j $(JOBS); \
	  ctest --preset $$p -j $(JOBS); \
	done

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
	@set -e; for p in armel armel-v4t armv4; do \
	  echo "== preset $$p"; \
	  cmake --preset $$p >/dev/null; \
	  cmake --build --preset $$p -j $(JOBS) --target device_cost >build/$$p/device-cost.log 2>&1 || \
	    { cat build/$$p/device-cost.log; exit 1; }; \
	  cat build/$$p/device-cost.md; \
	done

# A bounded run of every fuzz target, replaying the committed corpus first.
# Only the fuzz targets are built there: nothing else runs in that preset.
# Each target's own limits: the image reader's inputs are whole files, and
# its memory is bounded (no single allocation above 16 MiB, 512 MiB resident
# with the sanitizers' own).
FUZZ_TARGETS := $(basename $(notdir $(wildcard fuzz/fuzz_*.cpp)))
FUZZ_ARGS_fuzz_raster := -max_len=4096
FUZZ_ARGS_fuzz_plugin_text := -max_len=4096
FUZZ_ARGS_fuzz_arm_device := -max_len=4096
FUZZ_ARGS_fuzz_image := -max_len=65536 -malloc_limit_mb=16 -rss_limit_mb=512
# A whole image takes a millisecond a run: fewer runs unless FUZZ_RUNS is
# given on the command line.
FUZZ_RUNS_fuzz_image := 50000
fuzz_runs = $(if $(filter command line,$(origin FUZZ_RUNS)),$(FUZZ_RUNS),$(or $(FUZZ_RUNS_$(1)),$(FUZZ_RUNS)))
fuzz:
	scripts/deps.sh build fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	@set -e; $(foreach name,$(FUZZ_TARGETS), \
	  mkdir -p build/fuzz/corpus/$(name); \
	  echo "== $(name) ($(call fuzz_runs,$(name)) runs)"; \
	  build/fuzz/bin/$(name) -runs=$(call fuzz_runs,$(name)) -seed=1 $(FUZZ_ARGS_$(name)) \
	    build/fuzz/corpus/$(name) $(wildcard fuzz/corpus/$(patsubst fuzz_%,%,$(name)));)

clean:
	rm -rf build demo-out
