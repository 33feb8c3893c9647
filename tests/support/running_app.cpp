// Stands in for the running application in tests: keeps its current folder
// where it is told and loads the given DLLs, as the main program does from
// its install folder, then writes READY_FILE and waits to be ended.
//   running_app.exe READY_FILE CURRENT_FOLDER DLL...
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  if (!SetCurrentDirectoryW(argv[2])) return 3;
  for (int i = 3; i < argc; ++i) {
    if (!LoadLibraryW(argv[i])) return 4;
  }
  HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 5;
  CloseHandle(ready);
  Sleep(INFINITE);
  return 0;
}
