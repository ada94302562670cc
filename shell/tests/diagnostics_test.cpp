// The diagnostic stream when standard error does not keep up.
#include "core/diagnostics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace orvane {
namespace {

TEST(Diagnostics, AStalledStandardErrorNeverHoldsTheWriterAndDropsWhatDoesNotFit) {
  flushDiagnostics();
  std::fflush(stderr);
  const int saved = dup(2);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  dup2(ends[1], 2);
  close(ends[1]);

  // Nobody reads the pipe yet: once its buffer is full, standard error blocks.
  const std::string line(1023, 'd');
  const std::size_t lines = (kDiagnosticQueueBytes + (std::size_t{4} << 20)) / 1024;
  auto writes = std::async(std::launch::async, [&] {
    for (std::size_t i = 0; i < lines; ++i) writeDiagnosticLine(line);
  });
  const bool writerReturned = writes.wait_for(std::chrono::seconds(30)) == std::future_status::ready;

  std::string written;
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0) written.append(buffer, static_cast<std::size_t>(n));
  });
  writes.wait();
  const bool flushed = flushDiagnostics(std::chrono::seconds(30));
  writeDiagnosticLine("after the stall");  // taken again once the stream keeps up
  flushDiagnostics(std::chrono::seconds(30));
  dup2(saved, 2);  // the pipe's last write end closes: the reader sees its end
  close(saved);
  reader.join();
  close(ends[0]);

  EXPECT_TRUE(writerReturned) << "writing a diagnostic line waited for standard error";
  EXPECT_TRUE(flushed);
  EXPECT_EQ(written.rfind(line + "\n", 0), 0u);
  EXPECT_LT(written.size(), lines * 1024);  // some was dropped, not held
  // Held at most: the limit (the batch being written included) and what the pipe itself buffers.
  EXPECT_LE(written.size(), kDiagnosticQueueBytes + (std::size_t{1} << 20));
  EXPECT_NE(written.find(" bytes dropped: standard error did not keep up\n"), std::string::npos);
  EXPECT_NE(written.find("after the stall\n"), std::string::npos);
}

}  // namespace
}  // namespace orvane
