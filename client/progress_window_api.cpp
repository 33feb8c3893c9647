// The progress window's entry in the C interface.
#include "progress_window.h"
#include "zemora_status.h"

// Maps the C arguments onto ProgressWindowOptions. A null pipe or install_dir leaves that option
// empty, which the window treats as the default pipe name or the registry folder; reportPath and
// closeAfterMs keep their defaults.
extern "C" int32_t ZEMORA_STATUS_CALL zemora_status_progress_window(void* owner,
                                                                    const wchar_t* pipe,
                                                                    uint32_t wait_ms,
                                                                    const wchar_t* install_dir) {
  statusclient::ProgressWindowOptions options;
  options.owner = static_cast<HWND>(owner);
  if (pipe) options.pipe = pipe;
  options.waitMs = wait_ms;
  if (install_dir) options.installDir = install_dir;
  return statusclient::RunProgressWindow(options);
}
