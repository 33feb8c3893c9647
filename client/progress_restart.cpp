/*
 * Finds the install folder, either the one the caller passes or the per-user value in the
 * registry, and starts the launcher there without waiting for it. The returned folder always ends
 * with a backslash, so file names can be appended directly.
 */
#include "progress_restart.h"

#include <windows.h>

#include <vector>

#include "base/handles.h"

namespace statusclient {

std::wstring RecordedInstallDir() {
  wchar_t folder[MAX_PATH + 1] = {};
  // The size is in bytes and leaves one wchar_t free, so the buffer stays terminated even when the
  // stored value fills the rest.
  DWORD size = sizeof folder - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Varnholt\\Zemora", L"InstallDir",
                   RRF_RT_REG_SZ, nullptr, folder, &size) != ERROR_SUCCESS) {
    return std::wstring();
  }
  std::wstring dir(folder);
  // A value that is missing or empty returns empty before this point; only a non-empty folder
  // gains the trailing backslash.
  if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
  return dir;
}

bool StartApplication(const std::wstring& installDir) {
  std::wstring dir = installDir.empty() ? RecordedInstallDir() : installDir;
  if (dir.empty()) return false;
  if (dir.back() != L'\\') dir += L'\\';
  std::wstring program = dir + L"zemora.exe";
  std::wstring commandLine = L"\"" + program + L"\"";
  // CreateProcessW may write into its command line, so it gets a modifiable copy with an explicit
  // terminator.
  std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(program.c_str(), mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      dir.c_str(), &startup, &started)) {
    return false;
  }
  zemora::UniqueHandle process(started.hProcess);
  zemora::UniqueHandle thread(started.hThread);
  // Only whether the process started counts; the launcher is neither waited for nor checked for
  // its exit code.
  return true;
}

}  // namespace statusclient
