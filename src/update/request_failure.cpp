/*
 * Writes one error line for a failed request: the HTTP status alone when no system error came,
 * else the error number with its system wording when there is any.
 */
#include "update/request_failure.h"

#include <string>

#include "log/log.h"

namespace zemora {

namespace {

// The system's wording of a WinINet or Windows error; empty when it has none.
std::wstring ErrorText(DWORD error) {
  wchar_t text[512] = {};
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE wininet = GetModuleHandleW(L"wininet.dll");
  // When wininet.dll is loaded, its message table is searched too, so WinINet error numbers get
  // text.
  if (wininet) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  DWORD n = FormatMessageW(flags, wininet, error, 0, text, 512, nullptr);
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) --n;
  return std::wstring(text, n);
}

}  // namespace

void LogRequestFailure(const char* what, int httpStatus, DWORD error) {
  if (error == 0 && httpStatus != 0) {
    Log(Error, "%s: HTTP status %d", what, httpStatus);
    return;
  }
  std::wstring text = ErrorText(error);
  if (text.empty()) {
    Log(Error, "%s: error %lu", what, error);
  } else {
    Log(Error, "%s: error %lu (%S)", what, error, text.c_str());
  }
}

}  // namespace zemora
