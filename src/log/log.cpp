#include "log/log.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "base/file_facts.h"
#include "base/handles.h"
#include "log/log_format.h"

namespace zemora {

namespace {

const wchar_t* const kCandidateNames[] = {L"Update.log",   L"Update.v.log", L"Update.i.log",
                                          L"Update.d.log", L"Update.w.log", L"Update.e.log"};
const DWORD kAppendLimit = 5242880;  // larger files are emptied when opened

// The lock keeps one line's prefix and text together when several threads log.
struct LogState {
  CriticalSection lock;
  UniqueFile file;
};

// Never destroyed, since other threads may still log while the process
// exits; built in place, since the first line may come when memory is short.
LogState& State() {
  alignas(LogState) static unsigned char storage[sizeof(LogState)];
  static LogState& state = *new (storage) LogState;
  return state;
}

const char* LevelName(LogLevel level) {
  switch (level) {
    case None: return "NONE";
    case Error: return "ERRO";
    case Warning: return "WARN";
    case Debug: return "DEBG";
    case Info: return "INFO";
    case Verbose: return "VERB";
  }
  return ">VERB";
}

// The prefix and the message go out under one lock, unless the log was closed.
void WriteLine(const char* prefix, const char* message, size_t size) {
  LogState& state = State();
  ScopedLock hold(state.lock);
  if (!state.file) return;
  WriteAll(state.file.get(), prefix, std::strlen(prefix));
  WriteAll(state.file.get(), message, size);
}

}  // namespace

void OpenLog(const std::wstring& folder) {
  for (const wchar_t* name : kCandidateNames) {
    std::wstring candidate = folder + name;
    DWORD size = 0;
    {
      UniqueFile probe(CreateFileW(candidate.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!probe) continue;
      size = GetFileSize(probe.get(), nullptr);
    }
    bool append = size != INVALID_FILE_SIZE && size >= 1 && size <= kAppendLimit;
    UniqueFile file(CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    if (append) SetFilePointer(file.get(), 0, nullptr, FILE_END);
    LogState& state = State();
    ScopedLock hold(state.lock);
    state.file = std::move(file);
    return;
  }
}

void Log(LogLevel level, const char* format, ...) {
  if (!State().file) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  char prefix[64];
  snprintf(prefix, sizeof prefix, "%04d-%02d-%02d %02d:%02d:%02d [%s] ", now.wYear, now.wMonth,
           now.wDay, now.wHour, now.wMinute, now.wSecond, LevelName(level));
  va_list args;
  va_start(args, format);
  std::string message;
  // Logging is what callers do when memory has run out: it must not throw.
  try {
    message = NormaliseLineEnds(FormatLogText(format, args));
  } catch (const std::bad_alloc&) {
    message = std::string();
  }
  va_end(args);
  if (message.empty()) {
    static const char kLost[] = "(message lost: out of memory)\r\n";
    WriteLine(prefix, kLost, sizeof kLost - 1);
    return;
  }
  WriteLine(prefix, message.data(), message.size());
}

void CloseLog() {
  LogState& state = State();
  ScopedLock hold(state.lock);
  state.file.reset();
}

}  // namespace zemora
