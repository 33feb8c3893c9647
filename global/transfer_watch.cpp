/*
 * Runs a WatchedTransfer on its own thread while the calling thread polls it every 100 ms for
 * cancellation, a deadline and a minimum rate, with the limits read from the environment. The
 * object starts with two references, the runner thread's and the watcher's; each side releases its
 * own, and the last release deletes it. Claim decides which side finishes: a watcher that claims
 * first returns at once and leaves the thread running, while one that loses waits for the thread
 * to end.
 */
#include "transfer_watch.h"

#include <new>

#include "base/handles.h"
#include "environment_number.h"

namespace {

const DWORD kTickMs = 100;

TransferLimits CommonLimits() {
  TransferLimits limits;
  // Stall and low-speed times are read as seconds and turned into milliseconds; with the defaults
  // a transfer fails when fewer than 1024 bytes arrive in 60 seconds.
  limits.stallMs = SecondsFromEnvironment(L"ZEMORA_DOWNLOAD_STALL_SECONDS", 60) * 1000;
  limits.lowSpeedBytes = SecondsFromEnvironment(L"ZEMORA_LOW_SPEED_BYTES", 1024);
  limits.lowSpeedMs = SecondsFromEnvironment(L"ZEMORA_LOW_SPEED_SECONDS", 60) * 1000;
  return limits;
}

DWORD WINAPI RunnerEntry(void* parameter) {
  WatchedTransfer* transfer = static_cast<WatchedTransfer*>(parameter);
  // No exception may leave a thread; the transfer reports its own failure.
  try {
    transfer->Run();
  } catch (const std::bad_alloc&) {
  }
  // The runner drops its reference both when Run returns and when it throws bad_alloc.
  transfer->Release();
  return 0;
}

}  // namespace

TransferLimits QueryLimits() {
  TransferLimits limits = CommonLimits();
  limits.deadlineMs = SecondsFromEnvironment(L"ZEMORA_QUERY_DEADLINE_SECONDS", 120) * 1000;
  return limits;
}

TransferLimits DownloadLimits() { return CommonLimits(); }

bool WatchedTransfer::Claim() {
  EnterCriticalSection(&guard);
  // Taken under the guard, so a watcher's claim waits while the runner is between
  // EnterUnlessGivenUp and Leave.
  bool first = InterlockedCompareExchange(&claimed, 1, 0) == 0;
  LeaveCriticalSection(&guard);
  return first;
}

bool WatchedTransfer::EnterUnlessGivenUp() {
  EnterCriticalSection(&guard);
  // Returns with the guard still held; the caller must call Leave.
  if (!GivenUp()) return true;
  LeaveCriticalSection(&guard);
  return false;
}

void WatchedTransfer::Release() {
  if (InterlockedDecrement(&references) == 0) delete this;
}

int RunWatched(WatchedTransfer* transfer, const TransferLimits& limits, volatile LONG* cancelled,
               bool (*tick)(void*, LONG64), void* tickArgument) {
  zemora::UniqueHandle thread(CreateThread(nullptr, 0, RunnerEntry, transfer, 0, nullptr));
  if (!thread) {
    // No thread will run, so both the runner's reference and the one the caller handed over are
    // dropped here, and the object is freed.
    transfer->Release();  // the runner's reference, which nothing holds
    transfer->Release();
    return kWatchNoThread;
  }
  DWORD start = GetTickCount();
  DWORD windowStart = start;
  LONG64 windowBytes = 0;
  for (;;) {
    // Once the thread has ended, the transfer finished by itself and the caller keeps its
    // reference.
    if (WaitForSingleObject(thread.get(), kTickMs) != WAIT_TIMEOUT) return kWatchDone;
    DWORD now = GetTickCount();
    LONG64 bytes = transfer->Bytes();
    bool late = tick && tick(tickArgument, bytes);
    int end = kWatchDone;
    if (cancelled && InterlockedCompareExchange(cancelled, 0, 0) != 0) {
      end = kWatchCancelled;
    } else if (late || (limits.deadlineMs && now - start >= limits.deadlineMs)) {
      end = kWatchDeadline;
    } else if (limits.lowSpeedMs && now - windowStart >= limits.lowSpeedMs) {
      // The rate is judged over whole windows: with 60000 ms and 1024 bytes, 1000 bytes in a
      // window ends with kWatchTooSlow, and each new window counts from the bytes seen at its
      // start.
      if (bytes - windowBytes < static_cast<LONG64>(limits.lowSpeedBytes)) end = kWatchTooSlow;
      windowStart = now;
      windowBytes = bytes;
    }
    if (end == kWatchDone) continue;
    if (transfer->Claim()) {
      transfer->Release();  // the runner frees it when it ends
      return end;
    }
    // The runner is already finishing: let it.
    WaitForSingleObject(thread.get(), INFINITE);
    return kWatchDone;
  }
}
