// How a package download copes with a bad network: which failures pass and
// are tried again, how long to wait before the next attempt, and how long
// and how large the whole download may become.
#pragma once

#include <windows.h>

#include "transfer_watch.h"

struct DownloadPolicy {
  TransferLimits watch;  // each attempt: the stall and low-speed rules
  // The whole download may take deadlineBaseMs plus the time its size needs
  // at minBytesPerSecond: a trickle that keeps the stall rule quiet still ends.
  DWORD deadlineBaseMs = 300000;
  DWORD minBytesPerSecond = 8192;
  // Attempts in a row that make no headway; one that brings headwayBytes
  // beyond the most already held resets the count, and the next attempt
  // follows at once. Less does not count, so that a server cutting every
  // connection after a few bytes is not asked again and again.
  DWORD retriesInARow = 4;
  long long headwayBytes = 256 * 1024;
  DWORD firstBackoffMs = 1000;
  unsigned long long maxBytes = 0;  // the configured cap on a package
};

// The policy from the environment: besides the watch's variables,
// ZEMORA_DOWNLOAD_DEADLINE_SECONDS, ZEMORA_DOWNLOAD_MIN_BYTES_PER_SECOND,
// ZEMORA_DOWNLOAD_RETRIES, ZEMORA_DOWNLOAD_BACKOFF_MS and
// ZEMORA_DOWNLOAD_MAX_BYTES.
DownloadPolicy DownloadPolicyFromEnvironment();

// The connection could not be made or broke: refused, reset, aborted, or a
// name not resolved.
bool IsConnectionFailure(DWORD error);
// The connection or a read took longer than the stall rule allows.
bool IsTimeout(DWORD error);
// A network failure that may pass (a connection failure, a timeout, a
// garbled response). Certificate, URL and redirect failures
// do not pass and are never retried.
bool IsPassingFailure(DWORD error);
// A server status that asks to come back later (408, 429, 5xx).
bool IsPassingStatus(DWORD status);
// The wait before the next attempt after `failuresInARow` attempts that
// brought nothing new: none after an attempt that made headway, then
// doubling from the first backoff up to half a minute.
DWORD BackoffMs(const DownloadPolicy& policy, DWORD failuresInARow);
// How long the whole download of `total` bytes (-1: not yet known) may take.
unsigned long long DownloadDeadlineMs(const DownloadPolicy& policy, long long total);
