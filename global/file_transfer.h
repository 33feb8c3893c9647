// The transfer behind OstrelDownloader: fetches a URL into FILE.tdl and
// renames it to FILE, trying again where the network breaks off, within the
// download's deadline and size bound.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "shared/global_api.h"

struct FileTransferStart {
  OstrelDownloader* pump;  // receives the progress messages
  std::wstring url;
  std::wstring file;
  volatile LONG* cancelled;
  uint64_t maxBytes;  // 0: the configured cap
};

// Runs the transfer and waits for it; returns its end message (9, 10 or
// 11), which the caller posts.
PumpMessage RunFileTransfer(const FileTransferStart& start);
