#!/usr/bin/env bash
# Builds the benchmarks, runs every one and prints its figures. Figures are never checked, but a
# benchmark that does not run to its end (an error, a missing program, a hang) fails the run: it
# is named at the end and the exit status is 1.
#   scripts/bench.sh [--quick] [NAME...]
# --quick: each benchmark once, one round and fewer repetitions (`make test` runs this): it shows
# that every benchmark still runs; its figures mean nothing. Inputs a product limit bounds are the
# full run's own, so a rule that breaks a benchmark fails here too; only unbounded ones shrink. NAMEs (pump_bench,
# report.bench.mjs, ...) run only those benchmarks.
# One Firestore emulator serves every benchmark; FIRESTORE_EMULATOR_HOST names one to reuse.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
JOBS="${JOBS:-$(nproc)}"

quick=0
only=()
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    *) only+=("$arg") ;;
  esac
done
wanted() { ((${#only[@]} == 0)) || [[ " ${only[*]} " == *" $1 "* ]]; }

# A hung benchmark fails instead of holding the run (the full capture benchmark records ten
# minutes). Quick mode runs two benchmarks at a time, each one's output shown once it has ended;
# the full run goes one at a time, as the figures need.
if ((quick)); then
  export ORVANE_BENCH_QUICK=1
  limit=180
  parallel=2
  gbench_args=(--benchmark_min_time=0.01)
else
  limit=3600
  parallel=1
  gbench_args=()
fi

failed=()
names=()
started_all=$SECONDS
logs=$(mktemp -d)

# launch NAME COMMAND...: runs one benchmark; its output goes to $logs/NAME.log (and, one at a
# time, to the terminal), its exit status and seconds to $logs/NAME.status.
launch() {
  local name="$1" start=$SECONDS
  shift
  if ((parallel > 1)); then
    timeout --kill-after=10 "$limit" "$@" >"$logs/$name.log" 2>&1
  else
    echo "=== $name"
    timeout --kill-after=10 "$limit" "$@" 2>&1 | tee "$logs/$name.log"
    (exit "${PIPESTATUS[0]}")
  fi
  echo "$? $((SECONDS - start))" >"$logs/$name.status"
}

run() {
  names+=("$1")
  if ((parallel > 1)); then
    launch "$@" &
    while (($(jobs -rp | wc -l) >= parallel)); do wait -n; done
  else
    launch "$@"
    report "$1"
  fi
}

# report NAME: the benchmark's output (when not shown yet) and its outcome.
report() {
  local name="$1" status seconds
  if ((parallel > 1)); then
    echo "=== $name"
    cat "$logs/$name.log"
  fi
  read -r status seconds <"$logs/$name.status"
  if ((status == 124 || status == 137)); then
    echo "bench: $name did not finish within $limit s"
    failed+=("$name")
  elif ((status != 0)); then
    echo "bench: $name failed (exit status $status)"
    failed+=("$name")
  fi
  echo "bench: $name took $seconds s"
}

# A failed build fails the run; what did build still runs, so the other breakages show too.
echo "=== building the benchmarks (ORVANE_BENCH=ON in $BUILD_DIR)"
if ! cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BENCH=ON >/dev/null \
  || ! cmake --build "$BUILD_DIR" -j"$JOBS"; then
  echo "bench: the build failed"
  failed+=("build")
fi

emulator_pid=""
stop_emulator() { [ -n "$emulator_pid" ] && kill -TERM -- "-$emulator_pid" 2>/dev/null; emulator_pid=""; }
trap 'stop_emulator; rm -rf "$logs"' EXIT
if [ -z "${FIRESTORE_EMULATOR_HOST:-}" ]; then
  if started=$(node tests/support/start-emulator-for-suite.mjs "$BUILD_DIR/bench-firestore-emulator.log"); then
    emulator_pid="${started%% *}"
    export FIRESTORE_EMULATOR_HOST="${started#* }"
    echo "bench: Firestore emulator on $FIRESTORE_EMULATOR_HOST"
  else
    echo "bench: the Firestore emulator did not start; each benchmark starts its own"
  fi
fi

# Every *_bench.cpp is a program of that name; one missing from the build is a failure too.
missing=()
for src in bench/*_bench.cpp bench/backend/*_bench.cpp; do
  [ -f "$src" ] || continue
  name=$(basename "$src" .cpp)
  wanted "$name" || continue
  if [ -x "$BUILD_DIR/bin/$name" ]; then
    run "$name" "$BUILD_DIR/bin/$name" "${gbench_args[@]}"
  else
    missing+=("$name")
  fi
done
for b in bench/*.bench.mjs; do
  [ -f "$b" ] || continue
  name=$(basename "$b")
  wanted "$name" || continue
  run "$name" node "$b"
done
wait

((parallel > 1)) && for name in "${names[@]}"; do report "$name"; done
for name in "${missing[@]}"; do
  echo "bench: $name was not built ($BUILD_DIR/bin/$name)"
  failed+=("$name")
done

mode=$( ((quick)) && echo "quick mode, " )
if ((${#failed[@]})); then
  echo "bench: FAILED (${mode}$((SECONDS - started_all)) s): ${failed[*]}"
  exit 1
fi
if ((${#names[@]} == 0)); then
  echo "bench: no benchmark matched: ${only[*]}"
  exit 1
fi
echo "bench: all ${#names[@]} benchmarks ran (${mode}$((SECONDS - started_all)) s)"
