// Process entry of Update.exe: a windowless program that lets one updater run
// at a time.
#include <windows.h>

#include <cstdlib>
#include <new>

#include "app/collaborators.h"
#include "app/updater_app.h"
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
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kSingleInstanceMutex);
    bool alreadyRunning = GetLastError() == ERROR_ALREADY_EXISTS;
    app.SetMutex(mutex);
    if (alreadyRunning) {
      // Not ours to release: just let go of the handle.
      app.SetMutex(nullptr);
      if (mutex) CloseHandle(mutex);
      return 0;
    }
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
