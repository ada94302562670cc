// Quick mode of the C++ benchmarks (ORVANE_BENCH_QUICK=1, as `scripts/bench.sh --quick` sets it
// for `make test`): one round and smaller inputs, only to show that the benchmark still runs; its
// figures mean nothing. An input that a product limit bounds keeps the full run's size.
#pragma once

#include <cstdlib>
#include <cstring>

namespace orvane::bench {

inline bool quickMode() {
  const char* value = std::getenv("ORVANE_BENCH_QUICK");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// The full value, or the small one in quick mode.
template <typename T>
T sized(T full, T small) {
  return quickMode() ? small : full;
}

}  // namespace orvane::bench
