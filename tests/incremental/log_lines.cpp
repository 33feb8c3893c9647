/*
 * Opens the log on an emptied Update.log in a private temporary folder, closes it on destruction,
 * and reads that file back.
 */
#include "log_lines.h"

#include "log/log.h"
#include "support/log_messages.h"

namespace zemora {

LogLines::LogLines() {
  WriteFileBytes(folder / L"Update.log", "");
  OpenLog(folder.path());
}

LogLines::~LogLines() { CloseLog(); }

std::vector<std::string> LogLines::Messages() const {
  return ReadLogMessages(folder / L"Update.log");
}

}  // namespace zemora
