#include "transfer_watch.h"

#include <new>

#include "base/handles.h"

namespace {

const DWORD kTickMs = 100;

// A count of seconds from the environment, or `fallback` when the variable
// is absent, zero or not a plain number.
DWORD SecondsFromEnvironment(const wchar_t* name, DWORD fallback) {
  wchar_t text[16];
  DWORD n = GetEnvironmentVariableW(name, text, 16);
  if (n == 0 || n >= 16) return fallback;
  DWORD value = 0;
  for (DWORD i = 0; i < n; ++i) {
    if (text[i] < L'0' || text[i] > L'9' || value > 100000) return fallback;
    value = value * 10 + (text[i] - L'0');
  }
  return value == 0 ? fallback : value;
}

TransferLimits CommonLimits() {
  TransferLimits limits;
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

void WatchedTransfer::Release() {
  if (InterlockedDecrement(&references) == 0) delete this;
}

int RunWatched(WatchedTransfer* transfer, const TransferLimits& limits, volatile LONG* cancelled,
               void (*tick)(void*, LONG64), void* tickArgument) {
  zemora::UniqueHandle thread(CreateThread(nullptr, 0, RunnerEntry, transfer, 0, nullptr));
  if (!thread) {
    transfer->Release();  // the runner's reference, which nothing holds
    transfer->Release();
    return kWatchNoThread;
  }
  DWORD start = GetTickCount();
  DWORD windowStart = start;
  LONG64 windowBytes = 0;
  for (;;) {
    if (WaitForSingleObject(thread.get(), kTickMs) != WAIT_TIMEOUT) return kWatchDone;
    DWORD now = GetTickCount();
    LONG64 bytes = transfer->Bytes();
    if (tick) tick(tickArgument, bytes);
    int end = kWatchDone;
    if (cancelled && InterlockedCompareExchange(cancelled, 0, 0) != 0) {
      end = kWatchCancelled;
    } else if (limits.deadlineMs && now - start >= limits.deadlineMs) {
      end = kWatchDeadline;
    } else if (limits.lowSpeedMs && now - windowStart >= limits.lowSpeedMs) {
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
