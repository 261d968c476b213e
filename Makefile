# The two front doors: `make play` and `make test`. Everything else is CMake presets.
.PHONY: play test deps build-release build-dev bench smoke fuzz clean play-board board-load

JOBS ?= $(shell nproc)

deps:
	./scripts/install-deps

build-release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-dev: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

play: build-release
	./build/release/boundle $(ARGS)

# A score server on this machine, and the game pointed at it.
play-board: build-release
	./scripts/play-with-board $(ARGS)

# The score server under load: both stores side by side (see bench/load/board_load.cpp).
board-load: build-release
	./build/release/boundle-board-load $(ARGS)

test: build-dev
	ctest --preset dev -j $(JOBS)

bench: build-release
	./build/release/boundle_bench $(ARGS)

# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for FUZZ_SECONDS.
FUZZ_SECONDS ?= 120
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	./scripts/fuzz $(FUZZ_SECONDS)

smoke: build-dev
	./build/dev/boundle --headless --seconds 5 --data-dir $$(mktemp -d)

clean:
	rm -rf build
