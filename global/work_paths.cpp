/*
 * Builds file paths in a work folder and in a documents folder. The work folder comes from
 * ZEMORA_WORK_DIR when it is set, else it is Zemora under the local application data folder;
 * documents paths go under Zemora in the user's Documents. Both answer with an empty string when
 * memory runs out.
 */
#include <windows.h>
#include <shlobj.h>

#include <new>

#include "shared/global_api.h"

namespace {

std::wstring WithTrailingBackslash(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder;
}

std::wstring WorkFolder() {
  wchar_t buffer[MAX_PATH * 4];
  DWORD n = GetEnvironmentVariableW(L"ZEMORA_WORK_DIR", buffer, MAX_PATH * 4);
  // n is 0 when the variable is unset and at least the buffer size when its value does not fit, so
  // a value too long falls back to the default folder rather than being cut short.
  if (n > 0 && n < MAX_PATH * 4) return WithTrailingBackslash(std::wstring(buffer, n));
  wchar_t localAppData[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                              localAppData))) {
    // With an empty folder, MakeWorkPath returns relativePath unchanged.
    return L"";
  }
  return WithTrailingBackslash(localAppData) + L"Zemora\\";
}

}  // namespace

// An exception cannot cross into the caller's module: out of memory, the
// answer is the one for a folder that cannot be found.
std::wstring CFileOperation::MakeWorkPath(const std::wstring& relativePath) {
  try {
    return WorkFolder() + relativePath;
  } catch (const std::bad_alloc&) {
    return std::wstring();
  }
}

std::wstring CFileOperation::MakeDocPath(const std::wstring& relativePath) {
  wchar_t documents[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents))) {
    // Without a Documents folder the relative path comes back as it is.
    return relativePath;
  }
  try {
    return WithTrailingBackslash(documents) + L"Zemora\\" + relativePath;
  } catch (const std::bad_alloc&) {
    return std::wstring();
  }
}
