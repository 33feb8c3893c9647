/*
 * Answers questions about paths with one GetFileAttributesW call each, creates missing parent
 * folders by recursion, probes a folder for write access, finds the running program's path and
 * loops WriteFile until every byte has gone. Each path passes through ExtendedLengthPath before it
 * reaches the system, so long names work; that call answers empty for a relative path.
 */
#include "base/file_facts.h"

#include <vector>

#include "base/long_path.h"

namespace zemora {

DWORD OwnAttributes(const std::wstring& path) {
  std::wstring name = path;
  while (name.size() > 3 && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
  name = ExtendedLengthPath(name);
  DWORD attributes = GetFileAttributesW(name.c_str());
  // When the path is missing, or the direct answer already shows a reparse point, there is nothing
  // to add.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return attributes;
  }
  WIN32_FIND_DATAW data;
  // The search reports the entry as its parent folder lists it, and only that entry's reparse bit
  // is merged into the direct answer.
  HANDLE find = FindFirstFileW(name.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return attributes;
  FindClose(find);
  return attributes | (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool PathExists(const std::wstring& path) {
  return GetFileAttributesW(ExtendedLengthPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::wstring& path) {
  return IsFolderAttributes(GetFileAttributesW(ExtendedLengthPath(path).c_str()));
}

bool IsFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(ExtendedLengthPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateFoldersAbove(const std::wstring& path) {
  size_t end = path.find_last_of(L"\\/");
  if (end == std::wstring::npos) return true;
  std::wstring folder = path.substr(0, end);
  // A drive ("C:"), a UNC server or share, or an existing folder ends the climb.
  if (folder.empty() || folder.back() == L':' || IsFolder(folder)) return true;
  // A share root such as "\\server\share" has no further backslash after the server's, and it
  // cannot be created.
  if (folder.size() > 2 && folder[0] == L'\\' && folder[1] == L'\\' &&
      folder.find(L'\\', folder.find(L'\\', 2) + 1) == std::wstring::npos) {
    return true;
  }
  // Parents are created before children. ERROR_ALREADY_EXISTS counts as success, so a folder made
  // in the meantime is no failure.
  if (!CreateFoldersAbove(folder)) return false;
  if (CreateDirectoryW(ExtendedLengthPath(folder).c_str(), nullptr) ||
      GetLastError() == ERROR_ALREADY_EXISTS) {
    return true;
  }
  return false;
}

bool CanWriteFolder(const std::wstring& folder, unsigned long& error) {
  // The name is appended with no separator, which is why `folder` must end with one; the process
  // ID keeps two processes from probing under the same name.
  std::wstring probe = folder + L"zemora-write-check." + std::to_wstring(GetCurrentProcessId());
  // Deleted by the close, even while a scanner still reads it.
  HANDLE file =
      CreateFileW(ExtendedLengthPath(probe).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  CloseHandle(file);
  return true;
}

std::wstring RunningProgramPath() {
  // An install path may be longer than MAX_PATH; a full buffer means cut short.
  const DWORD kLongestPath = 32768;
  // Sizes double from 260 to 33,280; a length equal to the size means the name was cut short, and
  // past 32,768 the search gives up.
  for (DWORD size = MAX_PATH;; size *= 2) {
    std::vector<wchar_t> buffer(size);
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return std::wstring();
    if (length < size) return std::wstring(buffer.data(), length);
    if (size > kLongestPath) return std::wstring();
  }
}

bool WriteAll(HANDLE file, const void* bytes, size_t size, size_t* written) {
  const char* next = static_cast<const char*>(bytes);
  size_t done = 0;
  bool ok = true;
  while (done < size) {
    // One WriteFile takes a DWORD count; a gigabyte at a time keeps far from it.
    size_t left = size - done;
    // For example, 2.5 GiB goes as writes of 1, 1 and 0.5 GiB.
    DWORD piece = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD took = 0;
    if (!WriteFile(file, next + done, piece, &took, nullptr)) {
      ok = false;
      break;
    }
    if (took == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      ok = false;
      break;
    }
    done += took;
  }
  // After a failure this counts only the bytes that went, so a caller can tell a partial write
  // from none.
  if (written) *written = done;
  return ok;
}

}  // namespace zemora
