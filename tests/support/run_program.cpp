/*
 * Starts a test program and collects its exit code, and finds the folder the test program runs
 * from. RunProgram waits up to a time limit, then ends a program that is still running.
 * ScopedEnvironment sets an environment variable of this process for the life of one object and
 * puts back what was there before when it is destroyed.
 */
#include "support/run_program.h"

#include <windows.h>

#include <vector>

#include "base/file_facts.h"
#include "base/handles.h"

namespace zemora {

ProgramResult RunProgram(const std::wstring& commandLine, unsigned long timeoutMs) {
  ProgramResult result;
  // CreateProcessW may write into its command line, so the text is copied into a writable,
  // zero-terminated buffer.
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return result;
  }
  UniqueHandle thread(process.hThread);
  UniqueHandle child(process.hProcess);
  result.started = true;
  // A timeout or a failed wait both end the program; the second, unbounded wait lets it finish
  // dying so that GetExitCodeProcess reads 0xDEAD rather than a still-running status.
  if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 0xDEAD);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  result.exitCode = code;
  return result;
}

std::wstring ProgramFolder() {
  std::wstring p = RunningProgramPath();
  // Keeps everything up to and including the last backslash: "C:\t\a.exe" gives "C:\t\". With no
  // backslash, npos + 1 wraps to 0 and the result is empty.
  return p.substr(0, p.rfind(L'\\') + 1);
}

ScopedEnvironment::ScopedEnvironment(const std::wstring& name, const std::wstring& value)
    : name(name) {
  wchar_t buffer[4096];
  // The call returns 0 for a missing variable and the needed size when the value does not fit.
  // Only a value read whole counts as old; otherwise the destructor removes the variable.
  DWORD n = GetEnvironmentVariableW(name.c_str(), buffer, 4096);
  if (n > 0 && n < 4096) {
    hadOld = true;
    old.assign(buffer, n);
  }
  SetEnvironmentVariableW(name.c_str(), value.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
  SetEnvironmentVariableW(name.c_str(), hadOld ? old.c_str() : nullptr);
}

}  // namespace zemora
