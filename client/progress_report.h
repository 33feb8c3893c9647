// For tests and support: what the progress window's controls show, read back
// from the controls themselves, one JSON line per change.
#pragma once

#include <windows.h>

#include <string>

namespace statusclient {

// Appends {"state":…,"bar_pos":…,"bar_marquee":…,"bar_rect":[l,t,r,b],
// "outcome":…,"restart_visible":…} to the file at `path`; the rectangle is
// the bar's on the screen.
void ReportControls(const std::wstring& path, HWND state, HWND bar, HWND outcome, HWND restart);

}  // namespace statusclient
