// patch.exe: rebuilds a file from its old version and a binary patch.
//   patch.exe -apply OLD PATCH NEW
// Exit code 0 only when NEW is complete; 1 on failure (no NEW is written);
// 2 on bad arguments.
// A windowless program, not a console one: the updater starts it hidden
// once per patched file, and a console program would get a console of its
// own each time.
#include <windows.h>

#include <cstdio>
#include <string>

#include "apply_patch.h"
#include "base/long_path.h"

namespace {

// Messages go to the standard error the caller gave; without one (started
// from a console window) to that console, if there is one.
void FindMessageOutput() {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) _wfreopen(L"CONOUT$", L"w", stderr);
}

void PrintUsage() {
  FindMessageOutput();
  fwprintf(stderr,
           L"usage: patch.exe -apply OLD PATCH NEW\n"
           L"  Rebuilds NEW from OLD and PATCH: a delta patch (ZMDELTA1), LZMA with OLD\n"
           L"  as the dictionary (ZMLZDIC1) or Zstandard frames made with OLD as the\n"
           L"  reference prefix (zstd --patch-from=OLD NEW).\n");
}

// Relative and dotted arguments are resolved here, once: the file calls take
// the extended-length form, which resolves neither.
std::wstring Absolute(const wchar_t* path) {
  std::wstring full = zemora::FullPath(path);
  return full.empty() ? std::wstring(path) : full;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5 || std::wstring(argv[1]) != L"-apply") {
    PrintUsage();
    return 2;
  }
  std::wstring error;
  if (!ApplyPatch(Absolute(argv[2]), Absolute(argv[3]), Absolute(argv[4]), error)) {
    FindMessageOutput();
    fwprintf(stderr, L"patch.exe: %ls\n", error.c_str());
    return 1;
  }
  return 0;
}
