#include <new>
#include <vector>

#include "shared/global_api.h"
#include "download_policy.h"
#include "internet_request.h"
#include "transfer_watch.h"

namespace {

// Bits of the `mode` argument.
const int kModeFollowRedirects = 1;
const int kModeRefresh = 2;
const DWORD kRetryPauseMs = 500;

// One GET, run on the thread that RunWatched gives it.
class GetTransfer : public WatchedTransfer {
 public:
  GetTransfer(const std::wstring& url, int mode, DWORD stallMs) : url(url) {
    options.followRedirects = (mode & kModeFollowRedirects) != 0;
    options.refresh = (mode & kModeRefresh) != 0;
    options.timeoutMs = stallMs;
  }
  void Run() override {
    try {
      result = Fetch();
    } catch (const std::bad_alloc&) {
      result = kHttpNoMemory;
      error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (result != kHttpOk) std::string().swap(body);
  }

  std::wstring url;
  HttpGetOptions options;
  std::string body;
  int status = 0;
  std::string headers;
  int result = kHttpTransport;
  DWORD error = 0;

 private:
  int Fetch() {
    HttpGetRequest request;
    int opened = request.Open(url, options, &error);
    if (opened != kHttpOk) return opened;
    DWORD code = request.Status();
    status = static_cast<int>(code);
    headers = request.RawHeaders();
    long long expected = request.ContentLength();
    if (expected > static_cast<long long>(kHttpLargestBody)) {
      error = ERROR_FILE_TOO_LARGE;
      return kHttpTooLarge;
    }
    // One allocation of the announced size, not a string that doubles.
    if (expected > 0) body.reserve(static_cast<size_t>(expected));
    std::vector<char> piece(64 * 1024);
    for (;;) {
      DWORD read = 0;
      if (!request.Read(piece.data(), static_cast<DWORD>(piece.size()), &read)) {
        error = GetLastError();
        return kHttpTransport;
      }
      if (read == 0) break;
      if (body.size() + read > kHttpLargestBody) {
        error = ERROR_FILE_TOO_LARGE;
        return kHttpTooLarge;
      }
      body.append(piece.data(), read);
      AddBytes(read);
    }
    if (code < 200 || code > 299) return kHttpStatus;
    if (expected >= 0 && static_cast<long long>(body.size()) != expected) {
      error = ERROR_INTERNET_CONNECTION_RESET;  // the connection ended early
      return kHttpTransport;
    }
    return kHttpOk;
  }
};

// One GET within `limits`; `*error` tells why it failed.
int GetOnce(const std::wstring& url, int mode, const TransferLimits& limits, std::string& body,
            int* status, std::string* headers, DWORD* error) {
  GetTransfer* transfer = new GetTransfer(url, mode, limits.stallMs);
  int watched = RunWatched(transfer, limits, nullptr, nullptr, nullptr);
  if (watched != kWatchDone) {
    // A server that trickles or never ends; its thread is left behind.
    *error = watched == kWatchNoThread ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INTERNET_TIMEOUT;
    return watched == kWatchNoThread ? kHttpNoMemory : kHttpTransport;
  }
  int result = transfer->result;
  *error = transfer->error;
  if (status) *status = transfer->status;
  if (headers) headers->swap(transfer->headers);
  if (result == kHttpOk) body.swap(transfer->body);
  transfer->Release();
  return result;
}

}  // namespace

int ZemoraHttpUtils::Get(const std::wstring& url, std::string& body, int* status,
                         std::string* headers, int mode, const void*) {
  body.clear();
  if (status) *status = 0;
  if (headers) headers->clear();
  // Nothing may leave the library as an exception: a failed allocation is
  // a failed request.
  try {
    TransferLimits limits = QueryLimits();
    DWORD began = GetTickCount();
    DWORD error = 0;
    int result = GetOnce(url, mode, limits, body, status, headers, &error);
    // A connection that could not be made or broke is often a moment's
    // trouble: once more, within what is left of the deadline.
    if (result == kHttpTransport && IsConnectionFailure(error)) {
      DWORD spent = GetTickCount() - began + kRetryPauseMs;
      if (limits.deadlineMs == 0 || spent < limits.deadlineMs) {
        Sleep(kRetryPauseMs);
        if (limits.deadlineMs) limits.deadlineMs -= spent;
        result = GetOnce(url, mode, limits, body, status, headers, &error);
      }
    }
    SetLastError(result == kHttpOk ? ERROR_SUCCESS : error);
    return result;
  } catch (const std::bad_alloc&) {
    std::string().swap(body);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return kHttpNoMemory;
  }
}
