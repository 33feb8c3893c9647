// UpdateProgress.exe: the progress window as a program of its own, for a main
// application that would rather start a process than load a DLL.
//   UpdateProgress [--pipe NAME] [--wait-ms N] [--install-dir DIR]
//                  [--report FILE] [--close-after MS]
// Exit code: the outcome (ZEMORA_PROGRESS_*), 64 for bad options.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "progress_window.h"

namespace {

const int kBadOptions = 64;

bool ParseNumber(const wchar_t* text, uint32_t* value) {
  if (!text || !*text) return false;
  wchar_t* end = nullptr;
  unsigned long parsed = std::wcstoul(text, &end, 10);
  if (*end != L'\0' || text[0] == L'-' || parsed > 0xFFFFFFFFul) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

bool ParseOptions(int argc, wchar_t** argv, statusclient::ProgressWindowOptions* options) {
  for (int i = 1; i < argc; ++i) {
    std::wstring name = argv[i];
    const wchar_t* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!value) return false;
    ++i;
    if (name == L"--pipe") {
      options->pipe = value;
    } else if (name == L"--install-dir") {
      options->installDir = value;
    } else if (name == L"--report") {
      options->reportPath = value;
    } else if (name == L"--wait-ms") {
      if (!ParseNumber(value, &options->waitMs)) return false;
    } else if (name == L"--close-after") {
      if (!ParseNumber(value, &options->closeAfterMs)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  statusclient::ProgressWindowOptions options;
  bool parsed = argv && ParseOptions(argc, argv, &options);
  if (argv) LocalFree(argv);
  if (!parsed) return kBadOptions;
  return statusclient::RunProgressWindow(options);
}
