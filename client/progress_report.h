// For tests and support: what the progress window's controls show, read back
// from the controls themselves, one JSON line per change.
#pragma once

#include <windows.h>

#include <string>

namespace statusclient {

// Appends {"state":…,"bar_pos":…,"bar_marquee":…,"outcome":…,
// "restart_visible":…} to the file at `path`.
void ReportControls(const std::wstring& path, HWND state, HWND bar, HWND outcome, HWND restart);

}  // namespace statusclient
