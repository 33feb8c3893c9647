// Process entry of Update.exe: a windowless program that lets one updater run
// at a time.
#include <windows.h>

#include <cstdlib>
#include <new>
#include <utility>

#include "app/collaborators.h"
#include "app/updater_app.h"
#include "base/handles.h"
#include "base/result_codes.h"
#include "log/log.h"
#include "status/status_codes.h"

namespace zemora {
namespace {
const wchar_t kSingleInstanceMutex[] = L"{DE60A78E-447C-49ff-BC6D-B07158794644}";
}  // namespace

// One whole update run; its result is the process exit code.
int RunUpdateProcess() {
  int exitCode = 0;
  {
    UpdaterApp app(ProductionCollaborators());
    UniqueHandle mutex(CreateMutexW(nullptr, TRUE, kSingleInstanceMutex));
    // Another updater holds it: not ours to release, the handle just closes.
    if (GetLastError() == ERROR_ALREADY_EXISTS) return 0;
    app.SetMutex(std::move(mutex));
    // The C runtime's split of the wide command line, without the program path.
    int count = __argc > 1 ? __argc - 1 : 0;
    const wchar_t* const* arguments = __wargv ? __wargv + 1 : nullptr;
    // The subsystems contain their own failed allocations; one that gets
    // this far still ends the run with a code and a line, not an abort.
    try {
      if (!CheckOptions(app, count, arguments)) {
        exitCode = app.ResultCode();
      } else {
        exitCode = app.Run();
      }
    } catch (const std::bad_alloc&) {
      Log(Error, "update run ended: out of memory");
      exitCode = app.RelaunchPending() ? result::kRelaunchNeeded
                 : app.ResultCode() != 0 ? app.ResultCode()
                                          : result::kQueryFailed;
    }
  }
  return exitCode;
}

}  // namespace zemora

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return zemora::RunUpdateProcess(); }
