#pragma once
// Test support: plays samples into a live transcription as a recording would, in 20 ms blocks
// appended to the recording's file first, at `speed` times real time.
#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <thread>
#include <vector>

#include "capture/wav_writer.h"
#include "engines/engine.h"

namespace orvane::backend::testing {

inline void recordInto(LiveTranscription& live, const std::filesystem::path& wav, const std::vector<std::int16_t>& samples,
                       double speed) {
  WavWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(wav, error)) << error;
  constexpr std::size_t kBlock = 320;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < samples.size(); at += kBlock) {
    const auto block = std::span(samples).subspan(at, std::min(kBlock, samples.size() - at));
    ASSERT_TRUE(writer.append(block, error)) << error;
    live.feed(block);
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long long>((at + kBlock) * 62.5 / speed)));
  }
  ASSERT_TRUE(writer.close(error)) << error;
}

}  // namespace orvane::backend::testing
