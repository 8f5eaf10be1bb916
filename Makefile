# Vornix: `make play` builds the game and its data set and starts it; `make test` builds
# and runs every test (also under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# fuzz targets for a bounded time). `make install PREFIX=DIR` installs the game, `make
# uninstall` takes it away again, `make deb` builds the Debian package into build-deb/.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
PREFIX ?= /usr/local
WEB_BUILD ?= build-web
DEB_BUILD ?= build-deb
WEB_PORT ?= 8000

.PHONY: all deps deps-game game build play install uninstall deb test test-fast test-asan test-tsan test-fuzz clean web serve-web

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
	exec $(BUILD)/src/programs/kalo --data $(abspath $(BUILD))/data

install: game
	cmake --install $(BUILD) --prefix $(PREFIX)

# Removes what the last install wrote (the build's install_manifest.txt).
uninstall:
	cmake --build $(BUILD) --target uninstall

# The Debian package vornix_VERSION_ARCH.deb in $(DEB_BUILD)/, built by dpkg-buildpackage
# from a copy of the tree (the build tools are installed first where missing).
deb:
	scripts/build-deb.sh $(DEB_BUILD) $(JOBS)

# Everything, the tests included, with warnings as errors.
build: deps
	cmake -S . -B $(BUILD) -DKALO_WERROR=ON -DBUILD_TESTING=ON -DKALO_WEB_SITE=$(abspath $(WEB_BUILD))
	cmake --build $(BUILD) -j$(JOBS)

# The web page: the host's build writes the data set and the icon, emscripten builds the page
# around them. The site, all a server is to publish, is $(WEB_BUILD)/site.
web:
	@scripts/install-deps.sh web
	@scripts/install-deps.sh game
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j$(JOBS) --target dataset
	scripts/build-web.sh $(WEB_BUILD) $(BUILD) $(JOBS)

# Serves the site folder alone, cross-origin isolated (the page's sound then runs in an
# AudioWorklet).
serve-web: web
	@echo "Vornix: http://127.0.0.1:$(WEB_PORT)/ (Ctrl+C stops the server)"
	python3 scripts/serve-web.py --port $(WEB_PORT) $(WEB_BUILD)/site

test: test-fast test-asan test-tsan test-fuzz

# The web tests load the page that `make web` built, in Chromium; where emscripten or
# Chromium cannot be installed, those tests say so and are skipped. The package's tests
# build the Debian package and install it with dpkg (as root only); without dpkg-dev,
# debhelper, lintian or appstream they are skipped too.
test-fast: build
	@if scripts/install-deps.sh web && command -v emcc >/dev/null; then $(MAKE) --no-print-directory web; \
	  else echo "make test: emscripten is missing: the web page's tests will be skipped"; fi
	@scripts/install-deps.sh browser || echo "make test: chromium is missing: the web page's tests will be skipped"
	@scripts/install-deps.sh package || echo "make test: the package's tools are missing: the package's tests will be skipped"
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKALO_WERROR=ON -DKALO_SANITIZE=ON -DKALO_WITH_SDL=OFF
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

# What runs on more than one thread, under ThreadSanitizer: the audio device's thread pulls
# the card's output while the game's thread drives its ports; the window's thread takes the
# pictures, hands back the keys and the controllers' presses (SDL's dummy drivers); the
# network link's thread runs its socket while the program sends and takes (and the relay
# runs on a thread of its own).
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALO_WERROR=ON -DKALO_TSAN=ON
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target audio_pull_tests real_backend_tests net_link_tests relay_tests dataset
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j$(JOBS)

test-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALO_WERROR=ON -DKALO_FUZZ=ON -DKALO_WITH_SDL=OFF
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_targets
	tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(WEB_BUILD) $(DEB_BUILD)
