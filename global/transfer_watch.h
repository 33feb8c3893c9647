// Time limits that a trickling server cannot defeat. A blocking WinINet
// call cannot be interrupted (closing its handle from another thread does
// not end it under Wine), so the transfer runs on a thread of its own and
// the caller watches its progress; past a limit the caller gives up and
// leaves the thread to end by itself.
#pragma once

#include <windows.h>

struct TransferLimits {
  DWORD deadlineMs = 0;     // the whole transfer; 0: none
  DWORD lowSpeedBytes = 0;  // fewer than this many bytes...
  DWORD lowSpeedMs = 0;     // ...within this long fail it; 0: no check
  DWORD stallMs = 60000;    // WinINet's limit for each connect, send and receive
};

// The limits from the environment: ZEMORA_DOWNLOAD_STALL_SECONDS,
// ZEMORA_LOW_SPEED_BYTES and ZEMORA_LOW_SPEED_SECONDS for both; the query
// also has ZEMORA_QUERY_DEADLINE_SECONDS.
TransferLimits QueryLimits();
TransferLimits DownloadLimits();

// A transfer shared by the thread that runs it and the one that watches it;
// whichever lets go last frees it.
class WatchedTransfer {
 public:
  WatchedTransfer() { InitializeCriticalSection(&guard); }
  WatchedTransfer(const WatchedTransfer&) = delete;
  WatchedTransfer& operator=(const WatchedTransfer&) = delete;

  virtual void Run() = 0;
  void Release();
  void AddBytes(DWORD count) { InterlockedExchangeAdd64(&bytes, count); }
  LONG64 Bytes() { return InterlockedCompareExchange64(&bytes, 0, 0); }
  // Exactly one side may finish the transfer: the runner to keep what it
  // fetched, or the watcher to give it up. True for the first to ask.
  bool Claim();
  // Holds off the watcher's Claim while the runner touches what the caller
  // owns (its file, its resume state), which a transfer given up must leave
  // alone: false, with nothing held, once given up. Leave() ends it.
  bool EnterUnlessGivenUp();
  void Leave() { LeaveCriticalSection(&guard); }
  // Whether the transfer was claimed: before the runner claims it at its
  // end, that means the watcher gave it up.
  bool GivenUp() { return InterlockedCompareExchange(&claimed, 0, 0) != 0; }

 protected:
  virtual ~WatchedTransfer() { DeleteCriticalSection(&guard); }

 private:
  volatile LONG references = 2;
  volatile LONG64 bytes = 0;
  volatile LONG claimed = 0;
  CRITICAL_SECTION guard;
};

enum WatchEnd {
  kWatchDone = 0,       // the transfer ended by itself
  kWatchDeadline = 1,   // the deadline passed
  kWatchTooSlow = 2,    // too few bytes came within the low-speed time
  kWatchCancelled = 3,  // *cancelled was set
  kWatchNoThread = 4,   // the thread could not be started
};

// Runs `transfer` on a new thread and waits for it, calling `tick` (when
// given) with the byte count every hundred milliseconds; a tick that returns
// true gives the transfer up as past its deadline. Takes over the
// caller's reference: `transfer` must not be used after a result other than
// kWatchDone, and must be released by the caller after kWatchDone.
int RunWatched(WatchedTransfer* transfer, const TransferLimits& limits, volatile LONG* cancelled,
               bool (*tick)(void*, LONG64), void* tickArgument);
