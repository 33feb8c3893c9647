/*
 * Builds the download policy from environment variables on top of the struct's defaults. It sorts
 * WinINet errors, socket errors and HTTP statuses into those worth another attempt. From a policy
 * it also derives the wait before an attempt and the deadline of the whole download.
 */
#include "download_policy.h"

#include <winsock2.h>
#include <wininet.h>

#include "environment_number.h"

#ifndef ZEMORA_DOWNLOAD_MAX_BYTES
#define ZEMORA_DOWNLOAD_MAX_BYTES 1073741824ULL
#endif

namespace {

const DWORD kLongestBackoffMs = 30000;

}  // namespace

DownloadPolicy DownloadPolicyFromEnvironment() {
  DownloadPolicy policy;
  policy.watch = DownloadLimits();
  policy.deadlineBaseMs =
      SecondsFromEnvironment(L"ZEMORA_DOWNLOAD_DEADLINE_SECONDS", policy.deadlineBaseMs / 1000) * 1000;
  policy.minBytesPerSecond = static_cast<DWORD>(
      NumberFromEnvironment(L"ZEMORA_DOWNLOAD_MIN_BYTES_PER_SECOND", policy.minBytesPerSecond));
  unsigned long long retries = NumberFromEnvironment(L"ZEMORA_DOWNLOAD_RETRIES", policy.retriesInARow);
  // A value above 100 leaves the default in place; it is not clamped, unlike the backoff below.
  policy.retriesInARow = retries > 100 ? policy.retriesInARow : static_cast<DWORD>(retries);
  unsigned long long backoff = NumberFromEnvironment(L"ZEMORA_DOWNLOAD_BACKOFF_MS", policy.firstBackoffMs);
  policy.firstBackoffMs = backoff > kLongestBackoffMs ? kLongestBackoffMs : static_cast<DWORD>(backoff);
  policy.maxBytes = NumberFromEnvironment(L"ZEMORA_DOWNLOAD_MAX_BYTES", ZEMORA_DOWNLOAD_MAX_BYTES);
  return policy;
}

bool IsConnectionFailure(DWORD error) {
  switch (error) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET:
    // A read that breaks can end with the socket's own error.
    case WSAECONNABORTED:
    case WSAECONNRESET:
      return true;
    default:
      return false;
  }
}

bool IsTimeout(DWORD error) { return error == ERROR_INTERNET_TIMEOUT || error == WSAETIMEDOUT; }

bool IsPassingFailure(DWORD error) {
  return IsConnectionFailure(error) || IsTimeout(error) || error == ERROR_HTTP_INVALID_SERVER_RESPONSE;
}

bool IsPassingStatus(DWORD status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

DWORD BackoffMs(const DownloadPolicy& policy, DWORD failuresInARow) {
  if (failuresInARow == 0) return 0;
  unsigned long long wait = policy.firstBackoffMs;
  // Doubling stops once the cap is reached, so the product cannot overflow. With a first backoff
  // of 1000 ms, six failures give 1000, 2000, 4000, 8000, 16000 and 32000, returned as 30000.
  for (DWORD i = 1; i < failuresInARow && wait < kLongestBackoffMs; ++i) wait *= 2;
  return wait > kLongestBackoffMs ? kLongestBackoffMs : static_cast<DWORD>(wait);
}

unsigned long long DownloadDeadlineMs(const DownloadPolicy& policy, long long total) {
  unsigned long long deadline = policy.deadlineBaseMs;
  if (total > 0 && policy.minBytesPerSecond > 0) {
    // Whole seconds, rounded down, are taken before the scaling: 104857600 bytes at 8192 per
    // second add 12800 s, for a deadline of 300000 + 12800000 ms. An unknown (-1) or zero size, or
    // a zero rate, leaves just the base.
    deadline += static_cast<unsigned long long>(total) / policy.minBytesPerSecond * 1000;
  }
  return deadline;
}
