# Vornix: `make play` builds the game and its data set and starts it; `make test` builds
# and runs every test (also under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# fuzz targets for a bounded time). `make install PREFIX=DIR` installs the game.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
PREFIX ?= /usr/local

.PHONY: all deps deps-game game build play install test test-fast test-asan test-fuzz clean

all: build

deps:
	@scripts/install-deps.sh all

deps-game:
	@scripts/install-deps.sh game

# The programs and the data set, nothing of the tests.
game: deps-game
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j$(JOBS) --target kalo kalons dataset

play: game
	exec $(BUILD)/src/tools/kalo --data $(abspath $(BUILD))/data

install: game
	cmake --install $(BUILD) --prefix $(PREFIX)

# Everything, the tests included, with warnings as errors.
build: deps
	cmake -S . -B $(BUILD) -DKALO_WERROR=ON -DBUILD_TESTING=ON
	cmake --build $(BUILD) -j$(JOBS)

test: test-fast test-asan test-fuzz

test-fast: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKALO_WERROR=ON -DKALO_SANITIZE=ON -DKALO_WITH_SDL=OFF
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

test-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALO_WERROR=ON -DKALO_FUZZ=ON -DKALO_WITH_SDL=OFF
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_targets
	tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
