# The two front doors: `make play` and `make test`. Everything else is CMake presets.
.PHONY: play test deps build-release build-dev bench smoke fuzz package clean play-board board-load explore

JOBS ?= $(shell nproc)

deps:
	./scripts/install-deps

build-release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-dev: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

# Only the game: tests and benchmarks belong to `make test` and `make bench`.
play: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target boundle
	./build/release/boundle $(ARGS)

# A score server on this machine, and the game pointed at it.
play-board: build-release
	./scripts/play-with-board $(ARGS)

# The score server under load: both stores side by side (see bench/load/board_load.cpp).
board-load: build-release
	./build/release/boundle-board-load $(ARGS)

# One line per failing test and a summary; the whole output goes to build/dev/Testing/test-output.log.
test: build-dev
	./scripts/run-tests $(JOBS)

bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target boundle_bench
	./build/release/boundle_bench $(ARGS)

# A Debian package of the installed game (icon and menu entry included) in build/release.
package: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target boundle
	cd build/release && cpack -G DEB

# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for FUZZ_SECONDS.
FUZZ_SECONDS ?= 120
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	./scripts/fuzz $(FUZZ_SECONDS)

# The explorer: EXPLORE_SECONDS of random play across seeds and frame steps, every frame checked
# (scripts/explore; violations leave reproducing scripts in build/explore).
EXPLORE_SECONDS ?= 600
EXPLORE_PROCESSES ?= 6
explore: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target boundle
	./scripts/explore $(EXPLORE_SECONDS) $(EXPLORE_PROCESSES)

smoke: build-dev
	./build/dev/boundle --headless --seconds 5 --data-dir $$(mktemp -d)

clean:
	rm -rf build
