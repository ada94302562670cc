# The two commands that matter: `make run` (the app on a local demo) and `make test`.
# Every target installs what it needs first (scripts/setup.sh is idempotent).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all setup build windows-backend backend-bundle run open-link screenshots test test-cpp test-unit test-rules test-service test-page test-e2e bench fuzz clean install

all: build

setup:
	@bash scripts/setup.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: setup $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j$(JOBS)

# The speech backend cross-built for Windows with mingw-w64: build-windows/bin/python_backend.exe,
# with the programs its tests run under Wine.
WINDOWS_BUILD_DIR ?= build-windows
windows-backend:
	@bash scripts/setup.sh windows
	@[ -f $(WINDOWS_BUILD_DIR)/CMakeCache.txt ] || cmake -S . -B $(WINDOWS_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=backend/cmake/mingw-w64-x86_64.cmake -DORVANE_BACKEND_ONLY=ON
	cmake --build $(WINDOWS_BUILD_DIR) -j$(JOBS)

# The zip archive the shell installs the backend from on first use, in <build folder>/bundle/, with
# its SHA-256 printed: BUNDLE_PLATFORM=linux (default) or windows.
BUNDLE_PLATFORM ?= linux
backend-bundle:
	@BUILD_DIR="$(BUILD_DIR)" WINDOWS_BUILD_DIR="$(WINDOWS_BUILD_DIR)" JOBS="$(JOBS)" bash scripts/backend-bundle.sh $(BUNDLE_PLATFORM)

# Builds only what the demo runs (the app, its page and the speech backend; no test programs),
# keeping every process's output in .demo/logs/; serves the Linux bundle on loopback so the first
# login installs it; DEMO_PREINSTALLED=1 starts the backend built beside the app instead.
run:
	@BUILD_DIR="$(BUILD_DIR)" JOBS="$(JOBS)" bash scripts/run-demo.sh --build

# Hands a link (a password-reset link from .demo/mail/) to the running demo's window, which owns
# the demo's data folder; a start without that folder would open a second, unconnected window.
open-link:
	@[ -n "$(LINK)" ] || { echo "usage: make open-link LINK='orvane://app/#/reset-password?…'" >&2; exit 2; }
	@[ -d .demo/data ] || { echo "open-link: no demo has run here (.demo/data is missing); start one with make run" >&2; exit 1; }
	@env XDG_DATA_HOME="$(CURDIR)/.demo/data" $$( [ "$$(id -u)" -eq 0 ] && echo QTWEBENGINE_DISABLE_SANDBOX=1 ) \
		"$(BUILD_DIR)/bin/orvane-ai" "$(LINK)"

# The pictures of README.md and docs/ (docs/images/), taken from the built shell driving the demo
# in a folder of its own; minutes, so not part of `make test`.
screenshots: build
	@node scripts/screenshots.mjs

test: build windows-backend
	@bash scripts/test.sh all

test-cpp: windows-backend
test-cpp test-unit test-rules test-service test-page test-e2e: build
	@bash scripts/test.sh $(subst test-,,$@)

# Builds with ORVANE_BENCH=ON and runs every benchmark; fails naming any benchmark that did not run.
bench: setup
	@BUILD_DIR="$(BUILD_DIR)" JOBS="$(JOBS)" bash scripts/bench.sh

# Fuzzes the backend's WAV reader and request parser (libFuzzer, AddressSanitizer) for FUZZ_SECONDS
# each (default 60) in build-fuzz/; not part of `make test`, which replays the inputs kept.
FUZZ_SECONDS ?= 60
fuzz: setup
	@bash scripts/setup.sh fuzz
	@FUZZ_SECONDS="$(FUZZ_SECONDS)" JOBS="$(JOBS)" bash backend/fuzz/run.sh

# The app, its backend, icons and the desktop entry for its link scheme; PREFIX and DESTDIR apply.
install: build
	@PREFIX="$(PREFIX)" DESTDIR="$(DESTDIR)" BUILD_DIR="$(BUILD_DIR)" bash scripts/install.sh

clean:
	rm -rf $(BUILD_DIR) $(WINDOWS_BUILD_DIR)
