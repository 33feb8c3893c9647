// One package transfer: the request on a thread of its own, watched for the
// time limits, with its progress posted to the downloader's pump.
#include "file_transfer.h"

#include <windows.h>

#include <cstdint>
#include <new>
#include <vector>

#include "base/handles.h"
#include "internet_request.h"
#include "transfer_watch.h"

namespace {

// Large pieces keep the calls per megabyte few: WinINet fills them straight
// from the connection.
const DWORD kPieceSize = 1024 * 1024;
const DWORD kProgressIntervalMs = 250;

// Progress amounts are 32-bit: a larger download is counted in coarser units.
struct ProgressScale {
  explicit ProgressScale(long long total) {
    while (total > 0 && (static_cast<unsigned long long>(total) >> shift) > 0xffffffffULL) ++shift;
  }
  uint32_t Units(long long bytes) const {
    return static_cast<uint32_t>(static_cast<unsigned long long>(bytes) >> shift);
  }
  int shift = 0;
};

// Fetches the URL into FILE.tdl and renames it to FILE, on the thread that
// RunWatched gives it. It touches neither the pump nor, once the watcher
// has given it up, the files.
class FileTransfer : public WatchedTransfer {
 public:
  FileTransfer(const std::wstring& url, const std::wstring& file, DWORD stallMs)
      : url(url), file(file), partial(file + L".tdl"), stallMs(stallMs) {}

  void Run() override {
    int32_t result = ePumpMsg_Failed;
    try {
      result = Fetch();
    } catch (const std::bad_alloc&) {
      error = ERROR_NOT_ENOUGH_MEMORY;
    }
    out.reset();
    if (!Claim()) return;  // given up: the watcher has ended it
    if (result == ePumpMsg_Done &&
        !MoveFileExW(partial.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      error = GetLastError();
      result = ePumpMsg_Failed;
    }
    if (result != ePumpMsg_Done) DeleteFileW(partial.c_str());
    end = result;
  }
  // Once known, else -1.
  long long Total() { return InterlockedCompareExchange64(&total, 0, 0); }

  const std::wstring url;
  const std::wstring file;
  const std::wstring partial;
  int32_t end = ePumpMsg_Failed;
  DWORD error = 0;       // why it failed: a system or WinINet error...
  DWORD httpStatus = 0;  // ...or the server's status

 private:
  // The watcher gave up (a limit, or a cancel): stop at the next chance.
  bool IsCancelled() { return GivenUp(); }
  int32_t Failed(DWORD why) {
    error = why;
    return ePumpMsg_Failed;
  }

  int32_t Fetch() {
    HttpGetOptions options;
    options.timeoutMs = stallMs;
    HttpGetRequest request;
    if (request.Open(url, options, &error) != kHttpOk) return ePumpMsg_Failed;
    httpStatus = request.Status();
    if (httpStatus != 200) return ePumpMsg_Failed;
    if (IsCancelled()) return ePumpMsg_Cancelled;
    long long expected = request.ContentLength();
    if (GivenUp()) return ePumpMsg_Failed;
    // Shared for deletion: a watcher that gives up removes the file even
    // while this thread still holds it.
    out.reset(CreateFileW(partial.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                          nullptr));
    if (!out) return Failed(GetLastError());
    // A watcher that gave up before the file was there could not remove it.
    if (GivenUp()) {
      out.reset();
      DeleteFileW(partial.c_str());
      return ePumpMsg_Failed;
    }
    InterlockedExchange64(&total, expected);
    std::vector<char> piece(kPieceSize);
    long long done = 0;
    for (;;) {
      DWORD read = 0;
      if (!request.Read(piece.data(), kPieceSize, &read)) {
        return IsCancelled() ? ePumpMsg_Cancelled : Failed(GetLastError());
      }
      if (IsCancelled()) return ePumpMsg_Cancelled;
      if (read == 0) break;
      DWORD written = 0;
      if (!WriteFile(out.get(), piece.data(), read, &written, nullptr)) {
        return Failed(GetLastError());
      }
      // A write that reports success but takes less has met a full disk.
      if (written != read) return Failed(ERROR_DISK_FULL);
      done += read;
      AddBytes(read);
      // More than announced, or cut short: not the file that was offered.
      if (expected >= 0 && done > expected) return Failed(ERROR_INTERNET_CONNECTION_RESET);
    }
    if (expected >= 0 && done != expected) return Failed(ERROR_INTERNET_CONNECTION_RESET);
    return ePumpMsg_Done;
  }

  DWORD stallMs;
  volatile LONG64 total = -1;
  zemora::UniqueFile out;
};

// Posts progress from the watching thread: when the whole percentage moves
// or a while has passed, not for every piece.
struct ProgressPoster {
  OstrelDownloader* pump;
  FileTransfer* transfer;
  bool started = false;
  uint32_t lastPercent = 0;
  long long lastDone = -1;
  DWORD lastPost = 0;

  static void Tick(void* self, LONG64 bytes) { static_cast<ProgressPoster*>(self)->Post(bytes, false); }

  void Post(long long done, bool final) {
    long long total = transfer->Total();
    if (!started && total == -1 && done == 0) return;  // no answer yet
    uint32_t percent = total > 0 ? static_cast<uint32_t>(done * 100 / total) : 0;
    DWORD now = GetTickCount();
    bool moved = done != lastDone;
    if (started && !(moved && (final || percent != lastPercent ||
                               now - lastPost >= kProgressIntervalMs))) {
      return;
    }
    ProgressScale scale(total);
    pump->Post(PumpMessage{ePumpMsg_Progress, total > 0 ? scale.Units(total) : 0, scale.Units(done)});
    started = true;
    lastPercent = percent;
    lastDone = done;
    lastPost = now;
  }
};

}  // namespace

PumpMessage RunFileTransfer(const FileTransferStart& start) {
  if (start.file.empty()) return PumpMessage{ePumpMsg_Failed, ERROR_INVALID_PARAMETER, 0};
  TransferLimits limits = DownloadLimits();
  FileTransfer* transfer = new FileTransfer(start.url, start.file, limits.stallMs);
  ProgressPoster progress{start.pump, transfer};
  int watched = RunWatched(transfer, limits, start.cancelled, &ProgressPoster::Tick, &progress);
  if (watched == kWatchNoThread) return PumpMessage{ePumpMsg_Failed, ERROR_NOT_ENOUGH_MEMORY, 0};
  if (watched != kWatchDone) {
    // Given up: the file goes now, the thread when its server lets it.
    DeleteFileW((start.file + L".tdl").c_str());
    if (watched == kWatchCancelled) return PumpMessage{ePumpMsg_Cancelled, 0, 0};
    return PumpMessage{ePumpMsg_Failed, ERROR_INTERNET_TIMEOUT, 0};
  }
  PumpMessage end{transfer->end, 0, 0};
  if (end.code == ePumpMsg_Done) progress.Post(transfer->Bytes(), true);
  if (end.code == ePumpMsg_Failed) end = PumpMessage{end.code, transfer->error, transfer->httpStatus};
  transfer->Release();
  return end;
}
