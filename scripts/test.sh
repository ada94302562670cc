#!/usr/bin/env bash
# Runs the test suites: cpp (GoogleTest through CTest), unit (pure page modules), rules (the
# store's rules in the Firestore emulator), service (the clinic access service against the
# Firestore and Auth emulators), page (page flows in Chromium against the Firestore emulator),
# e2e (the built shell driven over DevTools), bench
# (every benchmark once in quick mode, built with ORVANE_BENCH=ON: a benchmark that no longer runs
# fails here; no figure is checked).
# Every suite runs even when an earlier one fails; the exit status says whether all passed.
set -uo pipefail
cd "$(dirname "$0")/.."
which="${1:-all}"
failed=()

suite() { [ "$which" = all ] || [ "$which" = "$1" ]; }

# One Firestore emulator serves every suite that needs one; tests keep apart by project id (and
# the rules are loaded per project). Auth emulators are started per test file.
emulator_pid=""
start_emulator() {
  [ -n "${FIRESTORE_EMULATOR_HOST:-}" ] && return 0
  local started
  mkdir -p build
  started=$(node tests/support/start-emulator-for-suite.mjs build/firestore-emulator.log) || { echo "test: the Firestore emulator did not start" >&2; return 1; }
  emulator_pid="${started%% *}"
  export FIRESTORE_EMULATOR_HOST="${started#* }"
  echo "test: Firestore emulator on $FIRESTORE_EMULATOR_HOST"
}
stop_emulator() { [ -n "$emulator_pid" ] && kill -TERM -- "-$emulator_pid" 2>/dev/null; emulator_pid=""; }
trap stop_emulator EXIT

if suite cpp; then
  echo "=== C++ tests"
  ctest --test-dir build --output-on-failure -j2 || failed+=(cpp)
fi
if suite unit; then
  echo "=== page unit tests"
  node --test tests/unit/ || failed+=(unit)
fi
if suite rules || suite service || suite page || suite e2e || suite bench; then
  start_emulator || failed+=(emulator)
fi
if suite rules; then
  echo "=== store rules"
  node --test tests/rules/ || failed+=(rules)
fi
if suite service; then
  echo "=== clinic access service"
  node --test --test-concurrency=1 tests/service/ || failed+=(service)
fi
if suite page; then
  echo "=== page flows (Chromium)"
  node --test --test-concurrency=1 tests/page/ || failed+=(page)
fi
if suite e2e; then
  echo "=== end to end (the built shell)"
  node --test --test-concurrency=1 tests/e2e/ || failed+=(e2e)
fi
if suite bench; then
  echo "=== benchmarks, quick mode"
  bash scripts/bench.sh --quick || failed+=(bench)
fi

if ((${#failed[@]})); then
  echo "test: FAILED suites: ${failed[*]}"
  exit 1
fi
echo "test: all suites passed"
