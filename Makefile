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

# Installs orvane below the install prefix (default ~/.local): bin/orvane and
# share/orvane/build-info.json.
install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
