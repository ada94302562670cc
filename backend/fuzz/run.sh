#!/usr/bin/env bash
# `make fuzz`: builds the fuzz targets with clang, libFuzzer and AddressSanitizer in their own
# build folder, then runs each for FUZZ_SECONDS (default 60) on a working corpus started from
# seeds/ and regressions/. An input that breaks a target is left in the build folder's findings/;
# copy it into regressions/<target>/ so `make test` replays it for good.
set -euo pipefail
cd "$(dirname "$0")/../.."
FUZZ_SECONDS="${FUZZ_SECONDS:-60}"
BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
JOBS="${JOBS:-$(nproc)}"
targets=(wav_reader_fuzz request_fuzz hub_listing_fuzz)

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer"
fi
cmake --build "$BUILD_DIR" -j"$JOBS" --target "${targets[@]}"

failed=()
for target in "${targets[@]}"; do
  corpus="$BUILD_DIR/fuzz/corpus/$target" findings="$BUILD_DIR/fuzz/findings/$target"
  mkdir -p "$corpus" "$findings"
  echo "=== $target for ${FUZZ_SECONDS}s"
  if ! "$BUILD_DIR/bin/$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" backend/fuzz/seeds/"$target" backend/fuzz/regressions/"$target"; then
    echo "fuzz: $target found a fault; the input is in $findings/ (keep it in backend/fuzz/regressions/$target/)" >&2
    failed+=("$target")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: faults found by ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: every target ran ${FUZZ_SECONDS}s without a fault"
