/*
 * Implements the shared file helpers: writing a file together with its parent folders, converting
 * text one character at a time, and listing a folder's entries in sorted order.
 */
#include "test_files.h"

#include <windows.h>

#include <algorithm>

#include "support/temp_folder.h"

namespace zemora {

void Put(const std::wstring& folder, const std::wstring& name, const std::string& bytes) {
  size_t slash = name.rfind(L'\\');
  // For "Downloader\\dl.dll" this creates folder + "Downloader\\"; a plain name creates only the
  // folder itself.
  MakeFolders(folder + (slash == std::wstring::npos ? L"" : name.substr(0, slash + 1)));
  WriteFileBytes(folder + name, bytes);
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::vector<std::wstring> Names(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  // A missing folder yields an empty list.
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zemora
