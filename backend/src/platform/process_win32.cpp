/*
 * Runs a child with CreateProcessW inside a job object, its input from NUL and both outputs piped
 * back. Two reader threads queue chunks, which the caller's thread takes and feeds to
 * ProcessOutput, so the callback needs no locking against them. Once both streams end or a stop is
 * asked for, a second loop waits for the exit or ends the job. One deadline covers both loops. The
 * pipe handles outlive the readers, whose destructor joins the threads.
 */
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/process_output.h"
#include "platform/wide_text.h"

namespace orvane::backend {
namespace {

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  // CreateFileW fails with INVALID_HANDLE_VALUE, the other calls here with null; storing null for
  // both lets one test serve.
  explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  void close() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
};

// A pipe whose write end alone the child inherits.
bool makePipe(Handle& read, Handle& write) {
  if (!CreatePipe(&read.h, &write.h, nullptr, 0)) return false;
  return SetHandleInformation(write.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

// Both streams are read by threads of their own (Windows pipes cannot be polled); the chunks
// are handed over to the caller's thread, which alone calls back.
class StreamReaders {
 public:
  StreamReaders(HANDLE out, HANDLE err) : handles_{out, err} {
    // Started in the constructor's body, when the members declared after the threads, such as the
    // lock and the counter, are already initialised.
    for (int i = 0; i < 2; ++i) threads_[i] = std::thread([this, i] { read(i); });
  }
  ~StreamReaders() {
    // Waits until both reads have ended, through the pipes closing or through cancel().
    for (auto& t : threads_) t.join();
  }
  // Abandons reads still waiting, once the program has been ended.
  void cancel() {
    for (HANDLE h : handles_) CancelIoEx(h, nullptr);
  }
  // The chunks that came within `wait` (stream 0 is standard output); false when both ended.
  bool take(std::chrono::milliseconds wait, std::deque<std::pair<int, std::string>>& chunks) {
    std::unique_lock<std::mutex> lock(lock_);
    wake_.wait_for(lock, wait, [&] { return !chunks_.empty() || open_ == 0; });
    // The swap empties the shared queue in one step. The caller passes an empty deque, or its old
    // chunks would go back into the queue and be delivered twice.
    chunks.swap(chunks_);
    // Chunks found after both streams have ended still give true, so the last output is handled
    // before the next call returns false.
    return open_ > 0 || !chunks.empty();
  }

 private:
  void read(int i) {
    char buffer[16384];
    DWORD n = 0;
    while (ReadFile(handles_[i], buffer, sizeof buffer, &n, nullptr) && n > 0) {
      std::lock_guard<std::mutex> guard(lock_);
      chunks_.emplace_back(i, std::string(buffer, n));
      wake_.notify_all();
    }
    std::lock_guard<std::mutex> guard(lock_);
    --open_;
    wake_.notify_all();
  }

  // Borrowed, not closed here.
  HANDLE handles_[2];
  std::thread threads_[2];
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::pair<int, std::string>> chunks_;
  int open_ = 2;
};

}  // namespace

ProcessOutcome runProcess(const ProcessRun& run, const LineFn& onErrorLine) {
  ProcessOutcome outcome;
  auto failed = [&](const char* doing) {
    // The error code is read before the Handle destructors run, as they could overwrite it.
    outcome.startError = std::string(doing) + ": " + windowsErrorText(GetLastError());
    return outcome;
  };
  Handle outRead, outWrite, errRead, errWrite;
  if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite)) return failed("no pipe");
  // TRUE makes the NUL handle inheritable, which a handle in the inheritance list must be.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                         nullptr));
  if (!nul.h) return failed("NUL cannot be opened");

  // Whatever the program starts stays in its job, and ends with it.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.h) return failed("no job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Leaving runProcess closes the job's handle, so whatever is still running in the job ends then,
  // even after a normal exit.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  // Only these three handles are inherited, whatever other threads have open.
  HANDLE inherited[3] = {nul.h, outWrite.h, errWrite.h};
  SIZE_T listSize = 0;
  // This first call only reports the size needed; the second one sets up the list in that storage.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::string listStorage(listSize, '\0');
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) return failed("no attribute list");
  // The list keeps a pointer to the array, not a copy, so `inherited` must live until the list is
  // deleted.
  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.h;
  startup.StartupInfo.hStdOutput = outWrite.h;
  startup.StartupInfo.hStdError = errWrite.h;
  startup.lpAttributeList = list;
  // CreateProcessW may write into the command line, so it needs a buffer that can be changed.
  std::wstring commandLine = widen(windowsCommandLine(utf8Of(run.program), run.args));
  PROCESS_INFORMATION info{};
  const BOOL created =
      CreateProcessW(run.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                     &startup.StartupInfo, &info);
  // Saved before the cleanup below can overwrite it.
  const DWORD createError = GetLastError();
  DeleteProcThreadAttributeList(list);
  // The child has its own copies; while these stayed open, the readers would never see the pipes
  // end.
  outWrite.close();
  errWrite.close();
  nul.close();
  if (!created) {
    outcome.startError = windowsErrorText(createError);
    return outcome;
  }
  Handle process(info.hProcess), thread(info.hThread);
  // Without a job (a system refusing nested jobs), stopping ends the program alone.
  const bool inJob = AssignProcessToJobObject(job.h, process.h);
  // Created suspended and resumed only here: running earlier, it could start a process before it
  // had joined the job.
  ResumeThread(thread.h);
  thread.close();

  const auto deadline = std::chrono::steady_clock::now() + run.timeout;
  ProcessOutput output(outcome, onErrorLine);
  {
    StreamReaders readers(outRead.h, errRead.h);
    std::deque<std::pair<int, std::string>> chunks;
    while (!output.stopping()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        output.stopForTimeout();
        break;
      }
      chunks.clear();
      if (!readers.take(std::min(left, std::chrono::milliseconds(250)), chunks)) break;
      for (const auto& [stream, bytes] : chunks) {
        if (stream == 0) output.addOut(bytes);
        else output.addErr(bytes);
      }
      if (chunks.empty()) output.idle();
    }
    output.finish();

    // A program may close its streams before it ends: the time limit still holds.
    for (;;) {
      if (output.stopping()) {
        if (!inJob || !TerminateJobObject(job.h, 1)) TerminateProcess(process.h, 1);
        WaitForSingleObject(process.h, INFINITE);
        // Must come before the readers are destroyed: a surviving process that holds a write end
        // would keep a read, and so the join, waiting.
        readers.cancel();
        break;
      }
      // The 20 ms wait also paces the loop, so idle() is called about 50 times a second.
      if (WaitForSingleObject(process.h, 20) == WAIT_OBJECT_0) break;
      if (std::chrono::steady_clock::now() >= deadline) output.stopForTimeout();
      else output.idle();
    }
  }
  DWORD code = 0;
  // After a stop exitCode stays -1, so the 1 given to the terminating call is not taken for the
  // program's own code.
  if (!output.stopping() && GetExitCodeProcess(process.h, &code)) outcome.exitCode = static_cast<int>(code);
  return outcome;
}

}  // namespace orvane::backend
