// One package download: attempts, each a request on a thread of its own
// watched for the stall rules, each continuing where the last broke off.
#include "file_transfer.h"

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <new>
#include <vector>

#include "base/file_retry.h"
#include "base/handles.h"
#include "download_policy.h"
#include "internet_request.h"
#include "resume_request.h"
#include "transfer_watch.h"

namespace {

// Large pieces keep the calls per megabyte few: WinINet fills them straight
// from the connection.
const DWORD kPieceSize = 1024 * 1024;
const DWORD kProgressIntervalMs = 250;
const DWORD kPauseSliceMs = 50;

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

// What the attempts of one download share. An attempt touches it only
// under its guard and while not given up, so what a given-up attempt left
// behind is settled when the next one starts.
struct PartialFile {
  HANDLE file = nullptr;   // FILE.tdl, open for writing
  long long have = 0;      // bytes held, from the start of the file
  long long total = -1;    // the size of the file, once a server said
  std::wstring validator;  // what the held bytes were served under
  // The link brought whole pieces in time until the last attempt broke off:
  // a cut connection says nothing about its speed, a stall does.
  bool fastLink = false;
};

// Ends the file at `at` and writes on from there. A file no longer than
// that is not cut: on ext4 cutting a file to zero, even an empty one, marks
// it to be written back to disk as soon as it is closed.
bool TruncateAt(HANDLE file, long long at) {
  LARGE_INTEGER size;
  LARGE_INTEGER position;
  position.QuadPart = at;
  if (!GetFileSizeEx(file, &size) || !SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) {
    return false;
  }
  return size.QuadPart <= at || SetEndOfFile(file);
}

enum AttemptEnd {
  kAttemptComplete,  // the whole file is held
  kAttemptPassing,   // broke off in a way that may pass: try again
  kAttemptFinal,     // trying again cannot help
};

// One request, from where the partial file ends, on the thread that
// RunWatched gives it.
class TransferAttempt : public WatchedTransfer {
 public:
  TransferAttempt(const std::wstring& url, DWORD stallMs, unsigned long long bound,
                  PartialFile* partial)
      : url(url),
        stallMs(stallMs),
        bound(bound),
        partial(partial),
        from(partial->have),
        validator(partial->validator),
        fastLink(partial->fastLink),
        knownTotal(partial->total),
        start(partial->have),
        total(partial->total) {}

  void Run() override {
    int result = kAttemptFinal;
    try {
      result = Fetch();
    } catch (const std::bad_alloc&) {
      error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (Claim()) end = result;  // else given up: the watcher decides
  }
  // Where this attempt's bytes begin in the file, and the file's size (-1
  // while unknown): read by the watcher while the attempt runs.
  long long Start() { return InterlockedCompareExchange64(&start, 0, 0); }
  long long From() const { return from; }
  long long Total() { return InterlockedCompareExchange64(&total, 0, 0); }

  int end = kAttemptFinal;
  DWORD error = 0;       // why it ended: a system or WinINet error...
  DWORD httpStatus = 0;  // ...or the server's status
  bool restart = false;  // the next attempt must start from the beginning

 private:
  int Passing(DWORD why) {
    error = why;
    return kAttemptPassing;
  }
  int Final(DWORD why) {
    error = why;
    return kAttemptFinal;
  }
  int ByError() { return IsPassingFailure(error) ? kAttemptPassing : kAttemptFinal; }

  int Fetch() {
    HttpGetOptions options;
    options.timeoutMs = stallMs;
    options.fastLink = fastLink;
    if (from > 0) options.headers = ResumeHeaders(from, validator);
    HttpGetRequest request;
    if (request.Open(url, options, &error) != kHttpOk) return ByError();
    httpStatus = request.Status();
    long long length = request.ContentLength();
    long long first = 0;
    long long size = length;
    if (httpStatus == 206 && from > 0) {
      ContentRange range;
      if (!ParseContentRange(request.Header(HTTP_QUERY_CONTENT_RANGE), &range) ||
          range.first != from || range.last != range.total - 1 ||
          (knownTotal >= 0 && range.total != knownTotal) ||
          (length >= 0 && length != range.last - range.first + 1)) {
        restart = true;  // not the rest that was asked for
        return Passing(ERROR_HTTP_INVALID_SERVER_RESPONSE);
      }
      first = from;
      size = range.total;
    } else if (httpStatus == 416 && from > 0) {
      restart = true;  // the file is no longer as long as the part held
      return kAttemptPassing;
    } else if (httpStatus != 200) {
      return IsPassingStatus(httpStatus) ? kAttemptPassing : kAttemptFinal;
    }
    if (size >= 0 && static_cast<unsigned long long>(size) > bound) return Final(ERROR_FILE_TOO_LARGE);
    std::wstring served =
        ResumeValidator(request.Header(HTTP_QUERY_ETAG), request.Header(HTTP_QUERY_LAST_MODIFIED));
    if (!EnterUnlessGivenUp()) return kAttemptFinal;
    // A whole file instead of the rest: the server ignored the range or the
    // file changed, and the bytes held go.
    bool placed = first == from || TruncateAt(partial->file, first);
    DWORD why = placed ? 0 : GetLastError();
    if (placed) {
      partial->have = first;
      partial->total = size;
      if (first == 0) partial->validator = served;
    }
    Leave();
    if (!placed) return Final(why);
    InterlockedExchange64(&start, first);
    InterlockedExchange64(&total, size);
    return Receive(request, first, size);
  }

  int Receive(HttpGetRequest& request, long long at, long long size) {
    std::vector<char> piece(kPieceSize);
    for (;;) {
      DWORD read = 0;
      if (!request.Read(piece.data(), kPieceSize, &read)) {
        error = GetLastError();
        return ByError();
      }
      if (read == 0) break;
      // An endless body stops here, at the bound, with nothing beyond it kept.
      if (static_cast<unsigned long long>(at) + read > bound) return Final(ERROR_FILE_TOO_LARGE);
      // More than announced: not the file that was offered.
      if (size >= 0 && at + read > size) return Final(ERROR_HTTP_INVALID_SERVER_RESPONSE);
      if (!EnterUnlessGivenUp()) return kAttemptFinal;
      DWORD written = 0;
      BOOL wrote = WriteFile(partial->file, piece.data(), read, &written, nullptr);
      // A write that reports success but takes less has met a full disk.
      DWORD why = !wrote ? GetLastError() : written != read ? ERROR_DISK_FULL : 0;
      if (why == 0) partial->have = at + read;
      partial->fastLink = request.FastLink();
      Leave();
      if (why != 0) return Final(why);
      at += read;
      AddBytes(read);
    }
    if (size >= 0 && at != size) return Passing(ERROR_INTERNET_CONNECTION_RESET);  // cut short
    return kAttemptComplete;
  }

  const std::wstring url;
  const DWORD stallMs;
  const unsigned long long bound;
  PartialFile* const partial;  // only under the guard
  const long long from;
  const std::wstring validator;
  const bool fastLink;
  const long long knownTotal;
  volatile LONG64 start;
  volatile LONG64 total;
};

// Watches the attempts from the download's thread: posts progress when the
// whole percentage moves or a while has passed, and tells when the whole
// download is past its deadline.
struct DownloadWatch {
  OstrelDownloader* pump;
  const DownloadPolicy* policy;
  DWORD began = GetTickCount();
  TransferAttempt* attempt = nullptr;
  bool restartShown = false;  // for the current attempt
  bool started = false;
  uint32_t lastPercent = 0;
  long long lastDone = -1;
  long long lastTotal = -1;
  DWORD lastPost = 0;

  static bool Tick(void* self, LONG64 bytes) {
    DownloadWatch* watch = static_cast<DownloadWatch*>(self);
    long long from = watch->attempt->Start();
    long long total = watch->attempt->Total();
    // A restart shows as such, however quickly the new bytes catch up.
    if (from < watch->attempt->From() && !watch->restartShown) {
      watch->Post(from, total, true);
      watch->restartShown = true;
    }
    watch->Post(from + bytes, total, false);
    return watch->Late(0);
  }

  // Whether the deadline passes within `moreMs`.
  bool Late(DWORD moreMs) const {
    unsigned long long spent = static_cast<unsigned long long>(GetTickCount() - began) + moreMs;
    return spent >= DownloadDeadlineMs(*policy, lastTotal);
  }

  // `done` goes back only when an attempt starts the file again.
  void Post(long long done, long long total, bool final) {
    if (total >= 0) lastTotal = total;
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

// Waits before the next attempt; false when cancelled meanwhile.
bool Pause(DWORD ms, volatile LONG* cancelled) {
  DWORD began = GetTickCount();
  for (;;) {
    if (cancelled && InterlockedCompareExchange(cancelled, 0, 0) != 0) return false;
    DWORD spent = GetTickCount() - began;
    if (spent >= ms) return true;
    Sleep(ms - spent < kPauseSliceMs ? ms - spent : kPauseSliceMs);
  }
}

PumpMessage Failed(DWORD error, DWORD status = 0) { return PumpMessage{ePumpMsg_Failed, error, status}; }

// The attempts, until one completes, one fails for good, or the retries or
// the deadline run out. Leaves the bytes in `partial`'s file.
PumpMessage Attempts(const FileTransferStart& start, const DownloadPolicy& policy,
                     unsigned long long bound, PartialFile* partial) {
  DownloadWatch watch{start.pump, &policy};
  DWORD inARow = 0;
  long long most = 0;
  for (;;) {
    // What a broken-off attempt wrote beyond the bytes it counted goes.
    if (!TruncateAt(partial->file, partial->have)) return Failed(GetLastError());
    TransferAttempt* attempt = new TransferAttempt(start.url, policy.watch.stallMs, bound, partial);
    watch.attempt = attempt;
    watch.restartShown = false;
    int watched = RunWatched(attempt, policy.watch, start.cancelled, &DownloadWatch::Tick, &watch);
    watch.attempt = nullptr;
    int end = kAttemptPassing;
    DWORD error = ERROR_INTERNET_TIMEOUT;
    DWORD status = 0;
    bool restart = false;
    if (watched == kWatchCancelled) return PumpMessage{ePumpMsg_Cancelled, 0, 0};
    if (watched == kWatchNoThread) return Failed(ERROR_NOT_ENOUGH_MEMORY);
    if (watched == kWatchDeadline) return Failed(ERROR_INTERNET_TIMEOUT);
    if (watched == kWatchDone) {
      end = attempt->end;
      error = attempt->error;
      status = attempt->httpStatus;
      restart = attempt->restart;
      attempt->Release();
    }
    if (end == kAttemptComplete) {
      watch.Post(partial->have, partial->total, true);
      return PumpMessage{ePumpMsg_Done, 0, 0};
    }
    if (end == kAttemptFinal) return Failed(error, status);
    // After a stall the next connection proves its speed anew: a whole-piece
    // read on a link that has slowed to a trickle would wait past the
    // low-speed limit, attempt after attempt.
    if (IsTimeout(error)) partial->fastLink = false;
    // The deadline grows with the size, also when no tick saw the size.
    if (partial->total >= 0) watch.lastTotal = partial->total;
    // Without a validator the bytes held cannot be matched to the file any
    // more: the next attempt starts over.
    if (restart || partial->validator.empty()) {
      partial->have = 0;
      partial->validator.clear();
    }
    if (partial->have >= most + policy.headwayBytes) {
      most = partial->have;
      inARow = 0;
    } else {
      ++inARow;
    }
    DWORD wait = BackoffMs(policy, inARow);
    if (inARow > policy.retriesInARow || watch.Late(wait)) return Failed(error, status);
    start.pump->Post(PumpMessage{ePumpMsg_Retrying, error, status});
    if (!Pause(wait, start.cancelled)) return PumpMessage{ePumpMsg_Cancelled, 0, 0};
  }
}

}  // namespace

PumpMessage RunFileTransfer(const FileTransferStart& start) {
  if (start.file.empty()) return Failed(ERROR_INVALID_PARAMETER);
  DownloadPolicy policy = DownloadPolicyFromEnvironment();
  unsigned long long bound = start.maxBytes ? start.maxBytes : policy.maxBytes;
  std::wstring partialPath = start.file + L".tdl";
  PumpMessage end;
  {
    zemora::UniqueFile out(CreateFileW(partialPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!out) return Failed(GetLastError());
    PartialFile partial;
    partial.file = out.get();
    end = Attempts(start, policy, bound, &partial);
  }
  // A scanner opens the finished file as soon as it is closed.
  if (end.code == ePumpMsg_Done &&
      !zemora::MoveFileRetrying(partialPath, start.file, MOVEFILE_REPLACE_EXISTING)) {
    end = Failed(GetLastError());
  }
  if (end.code != ePumpMsg_Done) DeleteFileW(partialPath.c_str());
  return end;
}
