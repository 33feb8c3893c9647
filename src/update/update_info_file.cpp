/*
 * Saves the update-info reply to a file and reads it back whole, using Win32 handles held by
 * UniqueFile so that every early return closes them. Reading refuses any file larger than
 * kHttpLargestBody, the same bound a reply body has. Both functions log their failures and report
 * them as an empty string or 0.
 */
#include "update/update_info_file.h"

#include <windows.h>

#include "base/handles.h"
#include "log/log.h"
#include "shared/global_api.h"

namespace zemora {

std::string ReadUpdateInfoText(const std::wstring& path) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    Log(Error, "cannot open %S: %d", path.c_str(), static_cast<int>(GetLastError()));
    return std::string();
  }
  LARGE_INTEGER size = {};
  // A failed size query returns empty without logging, unlike the failed open above.
  if (!GetFileSizeEx(file.get(), &size)) return std::string();
  // The file holds a reply, and no reply is larger; reading more whole
  // could exhaust the process's memory.
  if (size.QuadPart > static_cast<LONGLONG>(kHttpLargestBody)) {
    Log(Error, "update info file %S too large: %lld bytes", path.c_str(),
        static_cast<long long>(size.QuadPart));
    return std::string();
  }
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  // An empty file skips the read and comes back as an empty string, which the caller cannot tell
  // apart from a failure.
  if (!bytes.empty() &&
      !ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr)) {
    return std::string();
  }
  // Trimmed to the byte count ReadFile reports, so a shorter read yields a shorter string rather
  // than trailing zeros.
  bytes.resize(read);
  return bytes;
}

int WriteUpdateInfoText(const std::wstring& path, const std::string& text) {
  if (text.empty()) {
    Log(Error, "no update info");
    return 0;
  }
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    Log(Error, "create %S failed: %d", path.c_str(), static_cast<int>(GetLastError()));
    return 0;
  }
  DWORD written = 0;
  // A short write counts as a failure, just as a failed call does.
  if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size()) {
    Log(Error, "write to %S failed: %d", path.c_str(), static_cast<int>(GetLastError()));
    return 0;
  }
  return 1;
}

}  // namespace zemora
