/*
 * Runs one file transfer per Start, either on a thread of its own or inline on the caller's
 * thread, and posts its end message back through the downloader. The private State holds the URL,
 * the target, the size bound and the cancel flag whose address the transfer reads. Cancel only
 * sets that flag; the destructor cancels and then waits for the thread before freeing State.
 */
#include <windows.h>

#include <cstdint>
#include <new>

#include "base/handles.h"
#include "shared/global_api.h"
#include "file_transfer.h"

namespace {

// No exception may leave a thread or the library: a failed allocation
// fails the transfer.
PumpMessage RunContained(const FileTransferStart& start) {
  try {
    return RunFileTransfer(start);
  } catch (const std::bad_alloc&) {
    return PumpMessage{ePumpMsg_Failed, ERROR_NOT_ENOUGH_MEMORY, 0};
  }
}

DWORD WINAPI TransferThread(void* parameter) {
  FileTransferStart* start = static_cast<FileTransferStart*>(parameter);
  PumpMessage end = RunContained(*start);
  // The pump pointer is taken before start is freed, since it lives inside start.
  OstrelDownloader* pump = start->pump;
  delete start;
  pump->Post(end);
  return 0;
}

}  // namespace

struct OstrelDownloader::State {
  bool ownThread = true;
  std::wstring url;
  std::wstring file;
  zemora::UniqueHandle thread;
  volatile LONG cancelled = 0;
  uint64_t maxBytes = 0;
};

OstrelDownloader::OstrelDownloader(bool ownThread) : state(new State) {
  state->ownThread = ownThread;
}

OstrelDownloader::~OstrelDownloader() {
  Cancel();
  // The running transfer reads state->cancelled by address, so State must outlive the thread.
  if (state->thread) WaitForSingleObject(state->thread.get(), INFINITE);
  delete state;
}

void OstrelDownloader::SetDownloadInfo(const std::wstring& url, const std::wstring& file,
                                       eDownloadDataType) {
  try {
    state->url = url;
    state->file = file;
  } catch (const std::bad_alloc&) {
    state->file.clear();  // the start then fails
  }
}

int OstrelDownloader::Start(int, int, int) {
  // Every start ends in exactly one end message, also one that is refused.
  if (state->thread) {
    // A zero wait only polls: a thread still running makes this start refuse, and a finished
    // thread's handle is released before a new thread is made.
    if (WaitForSingleObject(state->thread.get(), 0) == WAIT_TIMEOUT) {
      Post(PumpMessage{ePumpMsg_Failed, 0, 0});
      return -1;
    }
    state->thread.reset();
  }
  InterlockedExchange(&state->cancelled, 0);
  // The bound belongs to one download; the next is bounded anew.
  uint64_t maxBytes = state->maxBytes;
  state->maxBytes = 0;
  FileTransferStart* start = nullptr;
  try {
    start = new FileTransferStart{this, state->url, state->file, &state->cancelled, maxBytes};
  } catch (const std::bad_alloc&) {
    Post(PumpMessage{ePumpMsg_Failed, 0, 0});
    return -1;
  }
  if (!state->ownThread) {
    Post(RunContained(*start));
    delete start;
    return 0;
  }
  // On success the thread owns start and frees it; on failure no thread will, so it is freed here.
  state->thread.reset(CreateThread(nullptr, 0, TransferThread, start, 0, nullptr));
  if (!state->thread) {
    delete start;
    Post(PumpMessage{ePumpMsg_Failed, 0, 0});
    return -1;
  }
  return 0;
}

void OstrelDownloader::SetMaxSize(uint64_t bytes) { state->maxBytes = bytes; }

void OstrelDownloader::Cancel() { InterlockedExchange(&state->cancelled, 1); }
