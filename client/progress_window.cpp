/*
 * Shows the update progress in a small window on the calling thread while a second thread follows
 * the updater's status pipe. That thread posts each packet and the follow's end to the window as
 * private messages, and WindowProc applies them to the ProgressView and redraws the controls
 * through Render. The window must exist before the follower starts, because the follower posts to
 * its handle. The message loop runs until WM_DESTROY, after which the follow is cancelled and the
 * thread joined before the Window on the stack goes away. The result is "restarted", then the
 * view's outcome if it has one, else "closed".
 */
#include "progress_window.h"

#include <commctrl.h>

#include <thread>

#include "activation_scope.h"
#include "progress_report.h"
#include "progress_restart.h"
#include "progress_view.h"
#include "status_client.h"
#include "zemora_status.h"

namespace statusclient {

namespace {

const wchar_t kClassName[] = L"ZemoraUpdateProgress";
// The code and parameter travel in the message itself, so the follower thread shares nothing with
// the window's view.
const UINT kPacketMessage = WM_APP + 1;  // wParam: code, lParam: parameter
const UINT kEndMessage = WM_APP + 2;     // wParam: FollowEnd
const UINT_PTR kCloseTimer = 1;
// The ids run consecutively from 100, so kCloseButton is 104; Escape arrives separately as
// IDCANCEL.
enum ControlId { kStateLabel = 100, kBar, kOutcomeLabel, kRestartButton, kCloseButton };

// Layout at 96 dpi; scaled to the window's dpi.
const int kClientWidth = 440, kClientHeight = 150, kMargin = 16;
const int kButtonWidth = 110, kButtonHeight = 28;

// Lives on RunProgressWindow's stack; WindowProc finds it through GWLP_USERDATA, and the follower
// thread uses its client.
struct Window {
  ProgressWindowOptions options;
  HWND hwnd = nullptr;
  HWND state = nullptr, bar = nullptr, outcome = nullptr, restart = nullptr, close = nullptr;
  HFONT font = nullptr;
  int dpi = 96;
  ProgressView view;
  StatusPipeClient client;
  bool restarted = false;
  bool done = false;

  // MulDiv rounds to the nearest value: at 144 dpi the 440-wide client area becomes 660.
  int Scale(int value) const { return MulDiv(value, dpi, 96); }
};

void MakeFont(Window& w) {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  LOGFONTW face = {};
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    face = metrics.lfMessageFont;
  }
  // A negative height gives the character height in pixels: 9 points is -12 at 96 dpi and -18 at
  // 144 dpi. If the system metrics cannot be read, a default face of that height is used.
  face.lfHeight = -MulDiv(9, w.dpi, 72);
  HFONT made = CreateFontIndirectW(&face);
  if (w.font) DeleteObject(w.font);
  w.font = made;
  // The bar has no text and is left out.
  for (HWND control : {w.state, w.outcome, w.restart, w.close}) {
    if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(w.font), TRUE);
  }
}

void Layout(Window& w) {
  int inner = w.Scale(kClientWidth - 2 * kMargin);
  int left = w.Scale(kMargin);
  MoveWindow(w.state, left, w.Scale(16), inner, w.Scale(20), TRUE);
  MoveWindow(w.bar, left, w.Scale(44), inner, w.Scale(18), TRUE);
  MoveWindow(w.outcome, left, w.Scale(72), inner, w.Scale(20), TRUE);
  // The buttons sit on the bottom margin: at 96 dpi their top is 150 - 16 - 28 = 106, Close spans
  // 314 to 424, and Restart spans 196 to 306, leaving 8 pixels between them.
  int top = w.Scale(kClientHeight - kMargin - kButtonHeight);
  int right = w.Scale(kClientWidth - kMargin);
  MoveWindow(w.close, right - w.Scale(kButtonWidth), top, w.Scale(kButtonWidth),
             w.Scale(kButtonHeight), TRUE);
  MoveWindow(w.restart, right - w.Scale(2 * kButtonWidth + 8), top, w.Scale(kButtonWidth),
             w.Scale(kButtonHeight), TRUE);
}

void SetBar(Window& w) {
  LONG_PTR style = GetWindowLongPtrW(w.bar, GWL_STYLE);
  bool marquee = (style & PBS_MARQUEE) != 0;
  // The style changes only when the view switches mode. The marquee animation is stopped before
  // its style is removed and started at a 30 ms step after it is added.
  if (w.view.marquee != marquee) {
    if (!w.view.marquee) SendMessageW(w.bar, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(w.bar, GWL_STYLE, w.view.marquee ? style | PBS_MARQUEE : style & ~PBS_MARQUEE);
    if (w.view.marquee) SendMessageW(w.bar, PBM_SETMARQUEE, TRUE, 30);
    // Otherwise the last marquee block stays painted over the measured bar.
    InvalidateRect(w.bar, nullptr, TRUE);
  }
  // In marquee mode the position is left alone; the animation shows instead.
  if (!w.view.marquee) SendMessageW(w.bar, PBM_SETPOS, w.view.percent, 0);
}

void Render(Window& w) {
  SetWindowTextW(w.state, Text(w.view.state));
  SetBar(w);
  SetWindowTextW(w.outcome, w.view.finished ? Text(OutcomeText(w.view.outcome)) : L"");
  ShowWindow(w.restart, w.view.restartOffered ? SW_SHOW : SW_HIDE);
  // SetTimer with the same id replaces the running timer, so every render after the outcome
  // restarts the countdown to closing.
  if (w.view.finished && w.options.closeAfterMs > 0) {
    SetTimer(w.hwnd, kCloseTimer, w.options.closeAfterMs, nullptr);
  }
  // When a report path is set, every render appends one line, so the file traces each change the
  // user saw.
  if (!w.options.reportPath.empty()) {
    ReportControls(w.options.reportPath, w.state, w.bar, w.outcome, w.restart);
  }
}

HWND AddControl(Window& w, const wchar_t* className, const wchar_t* text, DWORD style, int id) {
  // Controls start with zero size; Layout gives them their places afterwards.
  return CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, w.hwnd,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

// Needs w.hwnd, which WM_NCCREATE sets during CreateWindowExW. The final Render writes the first
// report line and hides the restart button.
void CreateControls(Window& w) {
  w.state = AddControl(w, L"STATIC", Text(TextId::Waiting), SS_LEFT | SS_NOPREFIX, kStateLabel);
  w.bar = AddControl(w, PROGRESS_CLASSW, L"", 0, kBar);
  SendMessageW(w.bar, PBM_SETRANGE32, 0, 100);
  w.outcome = AddControl(w, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, kOutcomeLabel);
  w.restart = AddControl(w, L"BUTTON", Text(TextId::RestartNow), BS_PUSHBUTTON | WS_TABSTOP,
                         kRestartButton);
  w.close = AddControl(w, L"BUTTON", Text(TextId::Close), BS_DEFPUSHBUTTON | WS_TABSTOP,
                       kCloseButton);
  MakeFont(w);
  Layout(w);
  Render(w);
}

// On success the window is destroyed and RunProgressWindow reports a restart. On failure only the
// outcome label changes, and the report is written here because Render is not called.
void Restart(Window& w) {
  if (StartApplication(w.options.installDir)) {
    w.restarted = true;
    DestroyWindow(w.hwnd);
    return;
  }
  SetWindowTextW(w.outcome, Text(TextId::RestartFailed));
  if (!w.options.reportPath.empty()) {
    ReportControls(w.options.reportPath, w.state, w.bar, w.outcome, w.restart);
  }
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages that come before WM_NCCREATE find no Window yet and go straight to DefWindowProcW.
  Window* w = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    w = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    w->hwnd = hwnd;
    // WM_NCCREATE then still reaches DefWindowProcW at the end, which it needs to finish creating
    // the window.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
  }
  if (!w) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case kPacketMessage:
      ApplyPacket(w->view, static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
      Render(*w);
      return 0;
    case kEndMessage:
      ApplyEnd(w->view, static_cast<FollowEnd>(wParam));
      Render(*w);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kRestartButton) Restart(*w);
      // IsDialogMessageW turns Escape into IDCANCEL, so Escape closes the window just like the
      // Close button.
      if (LOWORD(wParam) == kCloseButton || LOWORD(wParam) == IDCANCEL) DestroyWindow(hwnd);
      return 0;
    case WM_TIMER:
      if (wParam == kCloseTimer) DestroyWindow(hwnd);
      return 0;
    case WM_DPICHANGED: {
      // The new dpi is in the high word, and lParam points to the size the system suggests. Only
      // the font and layout depend on dpi, so no Render is needed.
      w->dpi = HIWORD(wParam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      MakeFont(*w);
      Layout(*w);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      // Cancelling here makes the follower's Follow return so it can be joined. No WM_QUIT is
      // posted, so the caller's own loop is not ended.
      w->client.Cancel();
      w->done = true;
      return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kClassName;
  // A second window in the same process reuses the class already registered.
  return RegisterClassExW(&windowClass) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  // Falls back to 96 if the screen cannot be queried or reports no value.
  return dpi > 0 ? dpi : 96;
}

// The loop runs until the window is gone; a WM_QUIT meant for the caller's
// own loop is passed on.
void RunMessageLoop(Window& w) {
  MSG msg;
  while (!w.done) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // The quit message is posted again for the caller's loop, and destroying the window sets
      // done.
      PostQuitMessage(static_cast<int>(msg.wParam));
      DestroyWindow(w.hwnd);
      return;
    }
    // If GetMessageW fails, the loop returns without destroying the window; the Cancel after the
    // loop covers that path.
    if (got < 0) return;
    // This gives the window dialog keys: Tab moves between the buttons, Enter presses the default
    // one, and Escape cancels.
    if (IsDialogMessageW(w.hwnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

int32_t RunProgressWindow(const ProgressWindowOptions& options) {
  // The comctl32 that draws a marquee is the one the manifest names; a DLL
  // brings its own manifest, which must be active while the window lives.
  ActivationScope visualStyles;
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!RegisterWindowClass(instance)) return ZEMORA_PROGRESS_FAILED;

  Window w;
  w.options = options;
  w.dpi = ScreenDpi();
  // The client size is scaled first; AdjustWindowRectEx then grows it to the outer size with
  // caption and frame.
  RECT frame = {0, 0, w.Scale(kClientWidth), w.Scale(kClientHeight)};
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
  // &w reaches WM_NCCREATE through lpCreateParams.
  HWND made = CreateWindowExW(WS_EX_DLGMODALFRAME, kClassName, Text(TextId::WindowTitle), style,
                              CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                              frame.bottom - frame.top, options.owner, nullptr, instance, &w);
  if (!made) return ZEMORA_PROGRESS_FAILED;
  CreateControls(w);
  ShowWindow(w.hwnd, SW_SHOWNORMAL);
  UpdateWindow(w.hwnd);
  // The owner stays disabled while the window is shown, which makes the window modal to it; it is
  // enabled again and brought forward after the join.
  if (options.owner) EnableWindow(options.owner, FALSE);

  FollowOptions follow;
  if (!options.pipe.empty()) follow.pipe = options.pipe;
  follow.waitMs = options.waitMs;
  // The follower gets a copy of the handle and a copy of the options. Only w is shared, and the
  // join below keeps it alive while the thread runs.
  HWND target = w.hwnd;
  std::thread follower([&w, follow, target] {
    FollowEvents events;
    events.packet = [target](const StatusPacket& packet) {
      PostMessageW(target, kPacketMessage, static_cast<WPARAM>(packet.code),
                   static_cast<LPARAM>(packet.parameter));
      // The window never stops the follow from the packet handler; it ends only through Cancel or
      // the updater.
      return true;
    };
    FollowEnd end = w.client.Follow(follow, events);
    PostMessageW(target, kEndMessage, static_cast<WPARAM>(end), 0);
  });
  RunMessageLoop(w);
  // Needed on the path where the loop gave up without WM_DESTROY, so the join below does not wait
  // on a follow that is still running.
  w.client.Cancel();
  follower.join();
  if (options.owner) {
    EnableWindow(options.owner, TRUE);
    SetForegroundWindow(options.owner);
  }
  if (w.font) DeleteObject(w.font);
  if (w.restarted) return ZEMORA_PROGRESS_RESTARTED;
  // A window closed before any outcome reports "closed".
  return w.view.finished ? w.view.outcome : ZEMORA_PROGRESS_CLOSED;
}

}  // namespace statusclient
