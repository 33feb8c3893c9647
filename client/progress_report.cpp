#include "progress_report.h"

#include <commctrl.h>

#include <cstdio>
#include <vector>

#include "base/handles.h"

namespace statusclient {

namespace {

std::wstring ControlText(HWND control) {
  int length = GetWindowTextLengthW(control);
  // One extra element holds the terminator, so an empty label (length 0) still gives a valid empty
  // string.
  std::vector<wchar_t> text(static_cast<size_t>(length) + 1);
  GetWindowTextW(control, text.data(), length + 1);
  return std::wstring(text.data());
}

// A JSON string of UTF-16 text, non-ASCII as \u escapes.
std::string JsonString(const std::wstring& text) {
  std::string out = "\"";
  for (wchar_t c : text) {
    if (c == L'"' || c == L'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

void ReportControls(const std::wstring& path, HWND state, HWND bar, HWND outcome, HWND restart) {
  LONG_PTR barStyle = GetWindowLongPtrW(bar, GWL_STYLE);
  RECT barRect = {};
  GetWindowRect(bar, &barRect);
  std::string rect = "[" + std::to_string(barRect.left) + "," + std::to_string(barRect.top) + "," +
                     std::to_string(barRect.right) + "," + std::to_string(barRect.bottom) + "]";
  std::string line = "{\"state\":" + JsonString(ControlText(state)) +
                     ",\"bar_pos\":" + std::to_string(SendMessageW(bar, PBM_GETPOS, 0, 0)) +
                     ",\"bar_marquee\":" + ((barStyle & PBS_MARQUEE) ? "true" : "false") +
                     ",\"bar_rect\":" + rect +
                     ",\"outcome\":" + JsonString(ControlText(outcome)) +
                     ",\"restart_visible\":" + (IsWindowVisible(restart) ? "true" : "false") +
                     "}\n";
  // Opened for appending and created if absent, so each render adds one line after the last; if
  // the file cannot be opened the line is dropped without an error.
  zemora::UniqueFile file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  DWORD written = 0;
  WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace statusclient
