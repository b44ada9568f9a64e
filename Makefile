BUILD ?= build
JOBS ?= $(shell nproc)

# ccache: paths are taken relative to the checkout, so a clone in another folder
# hits the cache a previous build warmed.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps configure build test install run clean

deps:
	scripts/setup-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Installs orvane below the install prefix (default ~/.local): bin/orvane,
# share/orvane/build-info.json and share/applications/orvane.desktop, which it
# registers as the handler of orvane:// URLs.
install: build
	cmake --install $(BUILD)

# Builds the application alone (not the tests, benchmarks and fuzz harnesses
# that `make build` adds) and starts it on the current desktop (X11 or Wayland).
run: configure
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no desktop: neither DISPLAY nor WAYLAND_DISPLAY is set (start it from a desktop session)" >&2; exit 1; \
	fi
	cmake --build $(BUILD) -j $(JOBS) --target orvane
	$(BUILD)/bin/orvane

# The fuzz harnesses, built with afl-g++ under ASan and UBSan in a folder of
# their own (not part of `make test`, which only replays their seeds). Run one:
#   afl-fuzz -i fuzz/<family>/seeds -o /tmp/afl-<family> -x fuzz/<family>/<family>.dict -- build-fuzz/fuzz/Fuzz<Name>
FUZZ_BUILD ?= build-fuzz
fuzz: deps
	AFL_USE_ASAN=1 AFL_USE_UBSAN=1 CC=afl-gcc CXX=afl-g++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DORVANE_FUZZ_ONLY=ON
	AFL_USE_ASAN=1 AFL_USE_UBSAN=1 cmake --build $(FUZZ_BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD)
