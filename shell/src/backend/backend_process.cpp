#include "backend/backend_process.h"

#include <QMetaObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <optional>

#include "platform/platform.h"

namespace orvane {
namespace {

// ~QProcess ends a child that still runs; the shell never ends its backend, so a process the
// host lets go is first marked as no longer running, after which only its pipes are closed.
class BackendQProcess : public QProcess {
 public:
  void letGo() {
    disconnect();
    setProcessState(QProcess::NotRunning);
  }
};

// What a handle shares with its process. The host clears `post` when it stops, so a handle that
// outlives the host (or its process) only answers that nothing runs.
struct Link {
  std::mutex lock;
  std::function<void(std::string)> post;  // queues bytes for the process's input, on the host's thread
  std::atomic<bool> alive{false};
  long long pid = -1;
};

class Handle final : public BackendHandle {
 public:
  explicit Handle(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  bool running() const override { return link_->alive.load(); }
  Result<void> write(const std::string& bytes) override {
    std::lock_guard<std::mutex> guard(link_->lock);
    if (!link_->post) return Failure{"the backend process has been let go"};
    link_->post(bytes);
    return {};
  }
  long long pid() const { return link_->pid; }

 private:
  std::shared_ptr<Link> link_;
};

// A start failure in the operating system's words, without Qt's own prefixes.
std::string startFailureText(const QProcess& process) {
  QString text = process.errorString();
  // Qt names the failed call first ("execvp: No such file or directory").
  static const QRegularExpression callName(QStringLiteral("^[a-z_]+: "));
  text.remove(callName);
  return text.toStdString();
}

EventPayload errorMessage(const std::string& title, const std::string& message) {
  return {{"type", "error"}, {"title", title}, {"message", message}};
}

ProcessExit exitOf(int exitCode, QProcess::ExitStatus status) {
#ifdef _WIN32
  (void)status;
  return {exitCode, std::nullopt};  // a crashed Windows process still has an exit code
#else
  // For a process ended by a signal, QProcess reports the signal's number as the exit code.
  if (status == QProcess::CrashExit) return {std::nullopt, exitCode};
  return {exitCode, std::nullopt};
#endif
}

// One started process; lives on the host's thread and is owned by the host's list.
struct Runner {
  Runner(EventSink& sink, DiagnosticWriter diagnostics) : events(sink), pump(sink, std::move(diagnostics)) {}

  EventSink& events;
  OutputPump pump;
  std::shared_ptr<Link> link = std::make_shared<Link>();
  std::unique_ptr<BackendQProcess> process = std::make_unique<BackendQProcess>();
  bool ended = false;

  // Everything Qt holds goes through one reused buffer straight into the pump, so a long line is
  // copied once into the pump's line buffer and reads allocate nothing.
  void drain(QProcess::ProcessChannel channel) {
    static thread_local std::string buffer(std::size_t{64} << 10, '\0');
    process->setReadChannel(channel);
    for (;;) {
      const qint64 n = process->read(buffer.data(), static_cast<qint64>(buffer.size()));
      if (n <= 0) return;
      const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
      channel == QProcess::StandardOutput ? pump.feedStdout(bytes) : pump.feedStderr(bytes);
    }
  }

  void finish(int exitCode, QProcess::ExitStatus status) {
    if (ended) return;
    ended = true;
    link->alive = false;
    // Qt has drained the pipes before reporting the end; take what it still holds first.
    drain(QProcess::StandardOutput);
    drain(QProcess::StandardError);
    pump.terminate(exitOf(exitCode, status));
  }
};

}  // namespace

struct BackendHost::Impl {
  std::mutex lock;  // guards starting and stopping the thread
  bool stopped = false;
  std::unique_ptr<QThread> thread;
  std::unique_ptr<QObject> context;  // lives on `thread`; deleted there when the host stops
  std::list<std::unique_ptr<Runner>> runners;  // touched on the host's thread only

  // Runs `fn` on the host's thread and waits for it.
  template <typename F>
  void runThere(F&& fn) {
    QMetaObject::invokeMethod(context.get(), std::forward<F>(fn), Qt::BlockingQueuedConnection);
  }

  void ensureThread() {
    if (thread) return;
    thread = std::make_unique<QThread>();
    thread->setObjectName(QStringLiteral("backend-host"));
    context = std::make_unique<QObject>();
    context->moveToThread(thread.get());
    thread->start();
  }

  void forget(Runner* runner) {
    // Later, from the event loop: the runner's process may be inside its own signal now.
    QMetaObject::invokeMethod(
        context.get(),
        [this, runner] {
          {
            std::lock_guard<std::mutex> guard(runner->link->lock);
            runner->link->post = nullptr;
          }
          runners.remove_if([runner](const std::unique_ptr<Runner>& r) { return r.get() == runner; });
        },
        Qt::QueuedConnection);
  }

  // On the host's thread.
  Result<std::unique_ptr<BackendHandle>> startHere(const BackendStartPlan& plan, EventSink& events,
                                                   DiagnosticWriter diagnostics) {
    runners.push_back(std::make_unique<Runner>(events, std::move(diagnostics)));
    Runner* runner = runners.back().get();
    QProcess* process = runner->process.get();

    process->setProgram(QString::fromStdU16String(plan.program.u16string()));
    process->setArguments({});
    process->setProcessChannelMode(QProcess::SeparateChannels);
    if (plan.searchPath) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("PATH"), QString::fromStdString(*plan.searchPath));
      process->setProcessEnvironment(env);
    }
    platform::hideConsoleWindow(*process);

    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [runner] { runner->drain(QProcess::StandardOutput); });
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [runner] { runner->drain(QProcess::StandardError); });
    // A crash is reported as errorOccurred(Crashed) and then finished(); finished() alone ends the pump.
    QObject::connect(process, &QProcess::finished, process, [this, runner](int code, QProcess::ExitStatus status) {
      runner->finish(code, status);
      forget(runner);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [runner](QProcess::ProcessError error) {
      // Writes are buffered (see Handle::write), so a broken pipe shows up here, after the command
      // has already answered; the page still hears about it. Read errors are ignored.
      if (error == QProcess::WriteError && !runner->ended)
        runner->events.send("python-message",
                            errorMessage("Backend I/O Error", "Failed to write to backend stdin: " +
                                                                  runner->process->errorString().toStdString()));
    });

    process->start(QIODevice::ReadWrite);
    if (!process->waitForStarted(30000)) {
      std::string text = startFailureText(*process);
      // Still starting after the wait: left to the host, never killed; its end is still reported.
      if (process->state() == QProcess::NotRunning) runners.pop_back();
      return Failure{text.empty() ? std::string("the program could not be started") : text};
    }
    const std::shared_ptr<Link>& link = runner->link;
    link->pid = process->processId();
    link->alive = true;
    link->post = [this, runner](std::string bytes) {
      QMetaObject::invokeMethod(
          context.get(),
          [this, runner, bytes = std::move(bytes)] {
            const bool present = std::any_of(runners.begin(), runners.end(),
                                             [runner](const std::unique_ptr<Runner>& r) { return r.get() == runner; });
            // QProcess buffers the bytes and writes them as the pipe accepts them, so a backend that
            // stops reading its input holds nothing; a failure arrives as a WriteError.
            if (present && !runner->ended) runner->process->write(bytes.data(), static_cast<qint64>(bytes.size()));
          },
          Qt::QueuedConnection);
    };
    return std::unique_ptr<BackendHandle>(std::make_unique<Handle>(link));
  }

  // On the host's thread: every process is let go, its handle told, and the context goes.
  void releaseAllHere() {
    for (auto& runner : runners) {
      {
        std::lock_guard<std::mutex> guard(runner->link->lock);
        runner->link->post = nullptr;
      }
      runner->link->alive = false;
      runner->process->letGo();
    }
    runners.clear();
    context.reset();
  }
};

BackendHost::BackendHost() : impl_(std::make_unique<Impl>()) {}

BackendHost::~BackendHost() { stop(); }

Result<std::unique_ptr<BackendHandle>> BackendHost::start(const BackendStartPlan& plan, EventSink& events,
                                                          DiagnosticWriter diagnostics) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  if (impl_->stopped) return Failure{"the application is closing"};
  impl_->ensureThread();
  std::optional<Result<std::unique_ptr<BackendHandle>>> outcome;
  impl_->runThere([&] { outcome.emplace(impl_->startHere(plan, events, std::move(diagnostics))); });
  return std::move(*outcome);
}

void BackendHost::stop() {
  std::lock_guard<std::mutex> guard(impl_->lock);
  if (impl_->stopped) return;
  impl_->stopped = true;
  if (!impl_->thread) return;
  impl_->runThere([this] { impl_->releaseAllHere(); });
  impl_->thread->quit();
  impl_->thread->wait();
  impl_->thread.reset();
}

long long backendProcessId(const BackendHandle& handle) {
  const auto* own = dynamic_cast<const Handle*>(&handle);
  return own ? own->pid() : -1;
}

Result<void> startBackendProcess(AppState& state, EventSink& events, const BackendStartPlan& plan) {
  auto started = state.backendHost.start(plan, events);
  if (!started) return started.failure();
  std::unique_ptr<BackendHandle> handle = std::move(started).value();
  const std::shared_ptr<BackendSlot> slot = state.backend;
  std::unique_ptr<BackendHandle> previous;
  {
    std::lock_guard<std::mutex> guard(slot->lock);
    previous = std::move(slot->handle);
    slot->handle = std::move(handle);
  }
  // Dropped outside the lock; dropping never ends its process.
  previous.reset();
  return {};
}

}  // namespace orvane
