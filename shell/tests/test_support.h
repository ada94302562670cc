#pragma once
// Helpers shared by the shell's tests: an event sink that records, temporary folders, a Qt
// application for tests that start processes, and capturing the diagnostic stream.
#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/diagnostics.h"
#include "core/event_sink.h"
#include "support/temp_dir.h"

namespace orvane::testing {

struct Event {
  std::string name;
  nlohmann::json payload;
  EventPayload ordered;  // the payload with its keys in the order they were written
};

class RecordingSink : public EventSink {
 public:
  void send(const std::string& event, const EventPayload& payload) override {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back({event, nlohmann::json(payload), payload});
  }
  std::vector<Event> events() const {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  std::vector<nlohmann::json> payloads(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  // Payloads of the named event as the page receives them, keys in their order.
  std::vector<EventPayload> orderedPayloads(const std::string& name) const {
    std::vector<EventPayload> out;
    for (const auto& e : events())
      if (e.name == name) out.push_back(e.ordered);
    return out;
  }
  // Payloads of `python-message` events whose `type` is the given one.
  std::vector<nlohmann::json> messages(const std::string& type) const {
    std::vector<nlohmann::json> out;
    for (const auto& p : payloads("python-message"))
      if (p.is_object() && p.value("type", "") == type) out.push_back(p);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<Event> events_;
};

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The one QCoreApplication of the test process (processes and their signals need it).
inline void ensureQtApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "shell_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;
}

// Runs the Qt event loop until the condition holds; false when it still does not after the guard
// time (a hang guard for tests with real processes, not a speed requirement).
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds guard = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = std::string(old);
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Captures everything written to file descriptor 2 (the diagnostic stream) while alive.
class StderrCapture {
 public:
  StderrCapture() {
    flushDiagnostics();
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~StderrCapture() {
    restore();
    if (file_) std::fclose(file_);
  }
  std::string finish() {
    restore();
    std::string text;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    flushDiagnostics();  // diagnostic lines are written by a thread of their own
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

}  // namespace orvane::testing
