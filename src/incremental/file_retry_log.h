// The updater's side of the file retry rule: a log line per call that needed
// retries, and on giving up the programs that hold the file where the system
// can tell.
#pragma once

#include <string>

namespace zemora {

// Makes the log observe the retry rule for the rest of the process.
void LogFileRetries();

// The programs Restart Manager names as holding `path` ("name (pid)", comma
// separated); empty when none is known or the system cannot tell.
std::wstring ProgramsHolding(const std::wstring& path);

}  // namespace zemora
