#pragma once
// What both platforms' process runners do with a child's output: keep the start of standard
// output and the end of standard error, and hand standard error over line by line.
#include <string_view>

#include "platform/process.h"

namespace orvane::backend {

class ProcessOutput {
 public:
  ProcessOutput(ProcessOutcome& outcome, const LineFn& onErrorLine) : outcome_(outcome), onErrorLine_(onErrorLine) {}
  void addOut(std::string_view chunk);
  void addErr(std::string_view chunk);
  // A quiet moment: lets the callback stop a program that prints nothing for a long time.
  void idle();
  // The last line, when it had no end; once the streams have closed.
  void finish();
  // The callback asked to stop, or the caller did (timedOut / cancelled).
  bool stopping() const { return stop_; }
  void stopForTimeout() { outcome_.timedOut = stop_ = true; }

 private:
  ProcessOutcome& outcome_;
  const LineFn& onErrorLine_;
  std::string errLine_;
  bool stop_ = false;
};

}  // namespace orvane::backend
