/*
 * Starts one child program with a hidden window and blocks until it ends, reporting either the
 * start error or the child's exit code.
 */
#include "base/process.h"

#include <windows.h>

#include <vector>

#include "base/handles.h"

namespace zemora {

bool RunHiddenAndWait(const std::wstring& commandLine, unsigned long& exitCode,
                      unsigned long& startError) {
  // CreateProcessW may write into its command-line argument, so it gets a modifiable,
  // null-terminated copy instead of the string's own buffer.
  std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
  writable.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    startError = GetLastError();
    return false;
  }
  // Thread handle first, then the process, once it has ended.
  UniqueHandle thread(process.hThread);
  UniqueHandle child(process.hProcess);
  WaitForSingleObject(child.get(), INFINITE);
  DWORD code = 0;
  // An exit code that cannot be read is reported as 0xFFFFFFFF.
  if (!GetExitCodeProcess(child.get(), &code)) code = static_cast<DWORD>(-1);
  exitCode = code;
  return true;
}

}  // namespace zemora
