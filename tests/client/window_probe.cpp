// Two roles for the progress window's test. "window_probe click-restart"
// presses the open window's "Restart now" as a user would; any other name
// (the test copies it over zemora.exe) records that it was started, and in
// which folder, in "started.txt" in its current folder.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wcscmp(argv[1], L"click-restart") == 0) {
    HWND window = FindWindowW(L"ZemoraUpdateProgress", nullptr);
    HWND button = window ? GetDlgItem(window, 103) : nullptr;
    if (!button || !IsWindowVisible(button)) return 1;
    PostMessageW(button, BM_CLICK, 0, 0);
    return 0;
  }
  wchar_t folder[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, folder);
  FILE* marker = _wfopen(L"started.txt", L"w");
  if (!marker) return 2;
  std::fprintf(marker, "%ls\n", folder);
  std::fclose(marker);
  return 0;
}
