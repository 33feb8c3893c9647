/*
 * Connects the file retry rule to the log and asks Restart Manager which programs hold a file.
 * LogFileRetries registers an observer for the whole process; its Retried writes one line for each
 * retried call and, when a call is finally refused, calls ProgramsHolding to name the holders.
 * Restart Manager is loaded on first use and kept for the life of the process.
 */
#include "incremental/file_retry_log.h"

#include <windows.h>

#include <restartmanager.h>

#include <vector>

#include "base/file_retry.h"
#include "base/text.h"
#include "log/log.h"

namespace zemora {

namespace {

template <typename Function>
Function Lookup(HMODULE module, const char* name) {
  // Going through void* converts the FARPROC to the exact function type; a missing export gives
  // null.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Loaded on demand: a system without Restart Manager still installs.
struct RestartManager {
  decltype(&RmStartSession) start = nullptr;
  decltype(&RmRegisterResources) add = nullptr;
  decltype(&RmGetList) list = nullptr;
  decltype(&RmEndSession) end = nullptr;

  RestartManager() {
    HMODULE module = LoadLibraryW(L"rstrtmgr.dll");
    if (!module) return;
    start = Lookup<decltype(start)>(module, "RmStartSession");
    add = Lookup<decltype(add)>(module, "RmRegisterResources");
    list = Lookup<decltype(list)>(module, "RmGetList");
    end = Lookup<decltype(end)>(module, "RmEndSession");
  }
  // All four entries must be found; if any is missing, ProgramsHolding returns an empty result.
  bool usable() const { return start && add && list && end; }
};

class RetryLog : public FileRetryObserver {
 public:
  void Retried(const char* call, const std::wstring& path, int retries,
               unsigned long error) override {
    // Error 0 means the call succeeded after its retries, so only the count of retries is logged.
    if (error == 0) {
      Log(Error, "%s %S needed %d retries", call, path.c_str(), retries);
      return;
    }
    std::wstring holders = ProgramsHolding(path);
    if (holders.empty()) {
      Log(Error, "%s %S still refused after %d retries: %u", call, path.c_str(), retries,
          static_cast<unsigned>(error));
    } else {
      Log(Error, "%s %S still refused after %d retries: %u, held by %S", call, path.c_str(),
          retries, static_cast<unsigned>(error), holders.c_str());
    }
  }
};

}  // namespace

void LogFileRetries() {
  // The observer is static, so the one registered stays alive until the process ends.
  static RetryLog log;
  SetFileRetryObserver(&log);
}

std::wstring ProgramsHolding(const std::wstring& path) {
  // Loaded once, at the first call; C++ initializes a local static only once, even when several
  // threads call at the same time.
  static const RestartManager manager;
  if (!manager.usable()) return std::wstring();
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (manager.start(&session, 0, key) != ERROR_SUCCESS) return std::wstring();
  std::wstring holders;
  LPCWSTR files[] = {path.c_str()};
  UINT needed = 0, count = 0;
  DWORD reasons = 0;
  // The first RmGetList call passes no array and reports the count it needs with ERROR_MORE_DATA;
  // when nothing holds the file it returns success instead, and no names are collected. If holders
  // appear between the two calls, the second call fails and the result stays empty.
  if (manager.add(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
      manager.list(session, &needed, &count, nullptr, &reasons) == ERROR_MORE_DATA && needed > 0) {
    std::vector<RM_PROCESS_INFO> processes(needed);
    count = needed;
    if (manager.list(session, &needed, &count, processes.data(), &reasons) == ERROR_SUCCESS) {
      for (UINT i = 0; i < count; ++i) {
        if (!holders.empty()) holders += L", ";
        // Each holder appears as its name and process id, such as "Viewer (1234)".
        holders += FormatWide(L"%s (%lu)", processes[i].strAppName,
                              static_cast<unsigned long>(processes[i].Process.dwProcessId));
      }
    }
  }
  // Every session that started is ended, whether or not the listing worked.
  manager.end(session);
  return holders;
}

}  // namespace zemora
