#!/usr/bin/env bash
# Runs every benchmark and prints its figures. Benchmarks are not tests: they assert nothing.
set -uo pipefail
cd "$(dirname "$0")/.."
for b in build/bin/*_bench; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b" || echo "bench: $(basename "$b") failed"
done
for b in bench/*.bench.mjs; do
  [ -f "$b" ] || continue
  echo "=== $(basename "$b")"
  node "$b" || echo "bench: $(basename "$b") failed"
done
