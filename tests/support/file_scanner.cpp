// Stands in for an on-access scanner in tests: opens every file that appears
// (or changes) below the given folders and holds it for a while without
// delete sharing, as antivirus, indexers and sync clients do.
//   file_scanner.exe HOLD_MS FOLDER...
// Runs until it is ended.
#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct Seen {
  std::wstring path;
  ULONGLONG written;
  ULONGLONG size;
  bool operator<(const Seen& other) const {
    if (path != other.path) return path < other.path;
    if (written != other.written) return written < other.written;
    return size < other.size;
  }
};

void Walk(const std::wstring& folder, std::set<Seen>& seen, std::vector<std::wstring>& fresh) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring path = folder + L"\\" + name;
    // A scanner does not follow links either.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      Walk(path, seen, fresh);
      continue;
    }
    Seen key{path,
             (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                 data.ftLastWriteTime.dwLowDateTime,
             (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
    if (seen.insert(key).second) fresh.push_back(path);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  DWORD hold = static_cast<DWORD>(_wtoi(argv[1]));
  std::vector<std::wstring> folders(argv + 2, argv + argc);
  std::set<Seen> seen;
  // What is there at the start was scanned long ago.
  std::vector<std::wstring> ignored;
  for (const std::wstring& folder : folders) Walk(folder, seen, ignored);
  for (;;) {
    std::vector<std::wstring> fresh;
    for (const std::wstring& folder : folders) Walk(folder, seen, fresh);
    std::vector<HANDLE> held;
    for (const std::wstring& path : fresh) {
      HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) held.push_back(file);
    }
    if (!held.empty()) Sleep(hold);
    for (HANDLE file : held) CloseHandle(file);
    Sleep(held.empty() ? 5 : 0);
  }
}
