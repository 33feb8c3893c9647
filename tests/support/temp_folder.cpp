/*
 * Gives tests a private folder under the system temporary folder, plus small helpers for writing,
 * reading, testing and removing files. The constructor builds a unique folder name and creates it
 * with MakeFolders. The destructor deletes the folder and everything in it with RemoveTree. The
 * helpers report failure through their return values, or through an empty string, and never throw.
 */
#include "support/temp_folder.h"

#include <windows.h>

#include <atomic>

namespace zemora {

namespace {
// Separates folders made by one process within the same tick count. It is atomic so that threads
// creating folders at once each get their own number.
std::atomic<int> serial{0};
}

TempFolder::TempFolder() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  folder = std::wstring(temp) + L"zemora-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(serial++) + L"\\";
  MakeFolders(folder);
}

TempFolder::~TempFolder() { RemoveTree(folder); }

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  // CREATE_ALWAYS truncates an existing file, so the file ends up holding exactly `bytes`.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  // Success needs both the call to succeed and every byte to be written.
  return ok && written == bytes.size();
}

std::string ReadFileBytes(const std::wstring& path) {
  // Sharing read and write lets this open a file that another handle still holds open for writing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that cannot be opened reads as empty, just like an empty file.
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) out.append(buffer, read);
  CloseHandle(file);
  return out;
}

bool FileExists(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void MakeFolders(const std::wstring& path) {
  // Starts at index 3, which assumes a drive root such as "C:\". For "C:\a\b\" it creates "C:\a",
  // then "C:\a\b", then "C:\a\b\" again. That last call fails on the existing folder, and the
  // failure is ignored.
  for (size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  }
}

void RemoveTree(const std::wstring& path) {
  std::wstring p = path;
  while (!p.empty() && p.back() == L'\\') p.pop_back();
  DWORD a = GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  // Clears read-only and similar flags first, since a read-only entry cannot be deleted.
  SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(p.c_str());
    return;
  }
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((p + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      RemoveTree(p + L"\\" + name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  // The folder is removed only after the depth-first pass has removed its children, because
  // RemoveDirectoryW needs it empty.
  RemoveDirectoryW(p.c_str());
}

}  // namespace zemora
