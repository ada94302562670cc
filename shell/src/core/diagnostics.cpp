#include "core/diagnostics.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace orvane {
namespace {

class DiagnosticWriterThread {
 public:
  DiagnosticWriterThread() : thread_([this] { run(); }) {}
  // At exit: what was queued is still written (the window is gone by then, nobody waits on it).
  ~DiagnosticWriterThread() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void queue(std::string_view first, std::string_view second) {
    bool wasIdle;
    {
      std::lock_guard<std::mutex> g(lock_);
      // The writer sleeps only when nothing waits, so only the first text after that wakes it.
      wasIdle = queued_.empty() && dropped_ == 0;
      const std::size_t size = first.size() + second.size();
      // The batch being written counts too: it is held until the stream takes it.
      if (writing_ + queued_.size() + size > kDiagnosticQueueBytes) {
        dropped_ += size;
      } else {
        queued_.append(first);
        queued_.append(second);
        ++queuedCount_;
      }
    }
    if (wasIdle) wake_.notify_one();
  }

  bool flush(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(lock_);
    const unsigned long long target = queuedCount_;
    return done_.wait_for(g, limit, [&] { return writtenCount_ >= target; });
  }

 private:
  void run() {
    std::string batch;
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
      wake_.wait(g, [&] { return stopping_ || !queued_.empty() || dropped_ > 0; });
      if (queued_.empty() && dropped_ == 0 && stopping_) return;
      batch.clear();
      batch.swap(queued_);
      if (dropped_ > 0) {
        batch += "[diagnostics] " + std::to_string(dropped_) + " bytes dropped: standard error did not keep up\n";
        dropped_ = 0;
      }
      const unsigned long long count = queuedCount_;
      writing_ = batch.size();
      g.unlock();
      // One write and one flush per batch; the lock is never held while the stream may block.
      std::fwrite(batch.data(), 1, batch.size(), stderr);
      std::fflush(stderr);
      if (batch.capacity() > (std::size_t{1} << 20)) std::string().swap(batch);
      g.lock();
      writing_ = 0;
      writtenCount_ = count;
      done_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::string queued_;
  std::size_t dropped_ = 0;
  std::size_t writing_ = 0;  // the batch handed to the stream and not yet taken
  unsigned long long queuedCount_ = 0, writtenCount_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

DiagnosticWriterThread& writer() {
  static DiagnosticWriterThread instance;
  return instance;
}

}  // namespace

void writeDiagnosticRaw(std::string_view bytes) { writer().queue(bytes, {}); }

void writeDiagnosticLine(std::string_view line) { writer().queue(line, "\n"); }

bool flushDiagnostics(std::chrono::milliseconds limit) { return writer().flush(limit); }

}  // namespace orvane
