// The ready-made progress window: follows the status pipe on a thread of its
// own and shows the run with Win32 common controls until the user closes it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace statusclient {

struct ProgressWindowOptions {
  HWND owner = nullptr;      // disabled while the window is up
  std::wstring pipe;         // empty: the updater's default name
  uint32_t waitMs = 10000;   // for the pipe at the start and after a relaunch
  std::wstring installDir;   // empty: the install folder from the registry
  std::wstring reportPath;   // if set, the controls' state after each change
  uint32_t closeAfterMs = 0; // if set, closes itself this long after the end
};

// Runs the window and its message loop; returns ZEMORA_PROGRESS_*.
int32_t RunProgressWindow(const ProgressWindowOptions& options);

}  // namespace statusclient
