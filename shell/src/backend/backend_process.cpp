#include "backend/backend_process.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <atomic>
#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace orvane {

// Everything the process's signal handlers need. It outlives the handle while the process runs:
// freeing it would destroy the QProcess, and ~QProcess kills a running child, which the shell
// must never do. A runner whose process is still running when the application ends is therefore
// never freed (on purpose); the child keeps running and sees its standard input close.
struct BackendProcess::Runner {
  Runner(EventSink& sink, DiagnosticWriter diagnostics) : events(sink), pump(sink, std::move(diagnostics)) {}
  ~Runner() { delete process; }

  EventSink& events;
  OutputPump pump;
  QProcess* process = nullptr;
  std::atomic<bool> alive{false};
  bool ended = false;
  bool handleDropped = false;

  void readStdout() { pump.feedStdout(bytesOf(process->readAllStandardOutput())); }
  void readStderr() { pump.feedStderr(bytesOf(process->readAllStandardError())); }

  void finish(int exitCode, QProcess::ExitStatus status) {
    if (ended) return;
    ended = true;
    alive = false;
    // Qt has drained the pipes before reporting the end; take what it still holds first.
    readStdout();
    readStderr();
    pump.terminate(exitOf(exitCode, status));
    if (handleDropped) deleteLater();
  }

  void release() {
    handleDropped = true;
    if (ended) deleteLater();
  }

  void deleteLater() {
    // Never from inside the process's own signal: Qt deletes the ended process once control is
    // back in the event loop, and the runner goes with it.
    Runner* self = this;
    QObject::connect(process, &QObject::destroyed, [self] {
      self->process = nullptr;
      delete self;
    });
    process->deleteLater();
  }

  static std::string_view bytesOf(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
  }

  static ProcessExit exitOf(int exitCode, QProcess::ExitStatus status) {
#ifdef _WIN32
    (void)status;
    return {exitCode, std::nullopt};  // a crashed Windows process still has an exit code
#else
    // For a process ended by a signal, QProcess reports the signal's number as the exit code.
    if (status == QProcess::CrashExit) return {std::nullopt, exitCode};
    return {exitCode, std::nullopt};
#endif
  }
};

namespace {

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

}  // namespace

Result<std::unique_ptr<BackendProcess>> BackendProcess::start(const BackendStartPlan& plan, EventSink& events,
                                                              DiagnosticWriter diagnostics) {
  auto* runner = new Runner(events, std::move(diagnostics));
  auto* process = new QProcess();
  runner->process = process;

  process->setProgram(QString::fromStdU16String(plan.program.u16string()));
  process->setArguments({});
  process->setProcessChannelMode(QProcess::SeparateChannels);
  if (plan.searchPath) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), QString::fromStdString(*plan.searchPath));
    process->setProcessEnvironment(env);
  }
  platform::hideConsoleWindow(*process);

  QObject::connect(process, &QProcess::readyReadStandardOutput, process, [runner] { runner->readStdout(); });
  QObject::connect(process, &QProcess::readyReadStandardError, process, [runner] { runner->readStderr(); });
  // A crash is reported as errorOccurred(Crashed) and then finished(); finished() alone ends the pump.
  QObject::connect(process, &QProcess::finished, process,
                   [runner](int code, QProcess::ExitStatus status) { runner->finish(code, status); });
  QObject::connect(process, &QProcess::errorOccurred, process, [runner](QProcess::ProcessError error) {
    // Writes are buffered (see write()), so a broken pipe shows up here, after the command
    // has already answered; the page still hears about it. Read errors are ignored.
    if (error == QProcess::WriteError && !runner->ended)
      runner->events.send("python-message",
                          errorMessage("Backend I/O Error",
                                       "Failed to write to backend stdin: " + runner->process->errorString().toStdString()));
  });

  process->start(QIODevice::ReadWrite);
  if (!process->waitForStarted(30000)) {
    std::string text = startFailureText(*process);
    if (process->state() == QProcess::NotRunning) {
      delete runner;
    } else {
      runner->release();  // still starting after the wait: leave it be, never kill it
    }
    return Failure{text.empty() ? std::string("the program could not be started") : text};
  }
  runner->alive = true;
  return std::unique_ptr<BackendProcess>(new BackendProcess(runner));
}

BackendProcess::~BackendProcess() { runner_->release(); }

bool BackendProcess::running() const { return runner_->alive.load(); }

Result<void> BackendProcess::write(const std::string& bytes) {
  // QProcess buffers the bytes and writes them as the pipe accepts them, so a backend that stops
  // reading its input never blocks the UI thread; a later failure arrives as a WriteError.
  const qint64 written = runner_->process->write(bytes.data(), static_cast<qint64>(bytes.size()));
  if (written != static_cast<qint64>(bytes.size())) return Failure{runner_->process->errorString().toStdString()};
  return {};
}

long long BackendProcess::processId() const { return runner_->process->processId(); }

Result<void> startBackendProcess(AppState& state, EventSink& events, const BackendStartPlan& plan) {
  auto started = BackendProcess::start(plan, events);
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
