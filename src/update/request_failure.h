// One log line telling why a request to a server failed, so that an
// operator can tell a refused certificate from a timeout or a server error.
#pragma once

#include <windows.h>

namespace zemora {

// `what`: what failed ("update info request failed"); `httpStatus`: the
// server's status, 0 when none came; `error`: the system or WinINet error,
// 0 when none.
void LogRequestFailure(const char* what, int httpStatus, DWORD error);

}  // namespace zemora
