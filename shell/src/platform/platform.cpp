#include "platform/platform.h"

#include <QProcess>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvane::platform {

void hideConsoleWindow(QProcess& process) {
#ifdef _WIN32
  process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
    args->flags |= CREATE_NO_WINDOW;
  });
#else
  (void)process;
#endif
}

}  // namespace orvane::platform
