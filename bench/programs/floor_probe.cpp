// The platform mechanisms an incremental install must use, timed alone:
//   floor_probe.exe copy SOURCE TARGET            the shell's file operation
//                                                 copying SOURCE\* into TARGET
//   floor_probe.exe starts PROGRAM COUNT WORKERS  COUNT starts of PROGRAM,
//                                                 hidden, each waited for,
//                                                 taken by WORKERS threads
//                                                 from one shared counter
//   floor_probe.exe flush FOLDER                  every file below FOLDER
//                                                 written to disk
//   floor_probe.exe links SOURCE TARGET           every file below SOURCE
//                                                 hard-linked below TARGET,
//                                                 then the links removed
// Prints "seconds=S ok=0|1".
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// pFrom and pTo must each end with two null characters; the explicit L'\0' plus the string's own
// terminator provides that. The "\*" copies what SOURCE holds rather than the folder itself.
bool ShellCopy(const std::wstring& source, const std::wstring& target) {
  std::wstring from = source + L"\\*" + L'\0';
  std::wstring to = target + L'\0';
  // The result is ignored, so an existing TARGET is accepted.
  CreateDirectoryW(target.c_str(), nullptr);
  SHFILEOPSTRUCTW op = {};
  op.wFunc = FO_COPY;
  op.pFrom = from.c_str();
  op.pTo = to.c_str();
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
  // Counts as success only when the call returns 0 and no part of the copy was aborted.
  return SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted;
}

bool StartAndWait(const std::wstring& program) {
  // The quotes keep a path with spaces as one program name. CreateProcessW may write into the
  // line, hence the non-const &line[0].
  std::wstring line = L"\"" + program + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  // The default of 1 makes a failed GetExitCodeProcess count as a failed start.
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code == 0;
}

bool Starts(const std::wstring& program, int count, int workers) {
  std::atomic<int> next(0);
  std::atomic<bool> ok(true);
  auto work = [&] {
    // Each value of the shared counter goes to exactly one thread: with COUNT 10 and 3 workers,
    // values 0 to 9 each run one start, and every thread stops on its first value of 10 or more,
    // so there are exactly 10 starts in all.
    while (next.fetch_add(1) < count) {
      // One failed start marks the result as failed, but the remaining starts still run.
      if (!StartAndWait(program)) ok = false;
    }
  };
  std::vector<std::thread> threads;
  // The calling thread is the first worker, so WORKERS 1 creates no threads.
  for (int i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  return ok;
}

// Calls `visit(relative path, is folder)` for everything below `folder`,
// folders before what they hold; false when a visit or a listing fails.
template <typename Visit>
bool Walk(const std::wstring& folder, const std::wstring& relative, Visit visit) {
  WIN32_FIND_DATAW data;
  // relative is empty or ends with a backslash, so the pattern lists the contents of that folder.
  HANDLE find = FindFirstFileW((folder + L"\\" + relative + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A folder is visited before its contents, which lets LinkAll create it before linking files
    // into it. A failed visit skips the descent and stops the listing. When FindNextFileW runs out
    // of entries, the loop ends with ok still true.
    ok = visit(relative + name, isFolder) &&
         (!isFolder || Walk(folder, relative + name + L"\\", visit));
  } while (ok && FindNextFileW(find, &data));
  FindClose(find);
  return ok;
}

bool FlushAll(const std::wstring& folder) {
  return Walk(folder, L"", [&](const std::wstring& path, bool isFolder) {
    if (isFolder) return true;
    // FlushFileBuffers needs write access. Broad sharing lets files that are open elsewhere still
    // be opened.
    HANDLE file = CreateFileW((folder + L"\\" + path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool flushed = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return flushed;
  });
}

bool LinkAll(const std::wstring& source, const std::wstring& target) {
  CreateDirectoryW(target.c_str(), nullptr);
  std::vector<std::wstring> links;
  bool ok = Walk(source, L"", [&](const std::wstring& path, bool isFolder) {
    std::wstring to = target + L"\\" + path;
    if (isFolder) return CreateDirectoryW(to.c_str(), nullptr) != 0;
    // Each path is recorded before the link is attempted, so the cleanup also tries paths whose
    // link failed.
    links.push_back(to);
    return CreateHardLinkW(to.c_str(), (source + L"\\" + path).c_str(), nullptr) != 0;
  });
  // DeleteFileW comes first in the expression, so every link is removed even after an earlier
  // failure. The created folders stay behind.
  for (const std::wstring& link : links) ok = DeleteFileW(link.c_str()) && ok;
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring mode = argc > 1 ? argv[1] : L"";
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  // The clock starts before the mode is chosen; a usage error returns before anything is printed.
  QueryPerformanceCounter(&start);
  bool ok;
  if (mode == L"copy" && argc == 4) {
    ok = ShellCopy(argv[2], argv[3]);
  } else if (mode == L"flush" && argc == 3) {
    ok = FlushAll(argv[2]);
  } else if (mode == L"links" && argc == 4) {
    ok = LinkAll(argv[2], argv[3]);
  } else if (mode == L"starts" && argc == 5) {
    // A worker count below 1, including text that _wtoi reads as 0, becomes 1.
    ok = Starts(argv[2], _wtoi(argv[3]), _wtoi(argv[4]) < 1 ? 1 : _wtoi(argv[4]));
  } else {
    fwprintf(stderr, L"usage: floor_probe.exe copy SOURCE TARGET | starts PROGRAM COUNT WORKERS | "
            L"flush FOLDER | links SOURCE TARGET\n");
    return 2;
  }
  QueryPerformanceCounter(&end);
  printf("seconds=%.3f ok=%d\n",
         static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart, ok ? 1 : 0);
  return ok ? 0 : 1;
}
