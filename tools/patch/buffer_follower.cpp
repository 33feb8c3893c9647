/*
 * Runs a sink on a worker thread that trails a producer through one buffer. The producer publishes
 * progress with Advance and signals the end with Finish; the thread waits in WaitForMore under the
 * lock for filled to move, hands each new end to Take, and calls End once done is set. A sink
 * failure sets failed, which makes later Advance calls return false; Finish joins the thread
 * before reading failed.
 */
#include "buffer_follower.h"

BufferFollower::BufferFollower(Sink& sink, const wchar_t* failure)
    : sink(sink), failure(failure) {
  InitializeConditionVariable(&moved);
}

BufferFollower::~BufferFollower() {
  if (!thread) return;
  {
    zemora::ScopedLock hold(lock);
    done = true;
    failed = true;  // the thread stops when it next waits
  }
  WakeAllConditionVariable(&moved);
  WaitForSingleObject(thread.get(), INFINITE);
}

bool BufferFollower::Start(std::wstring& error) {
  thread.reset(CreateThread(nullptr, 0, Main, this, 0, nullptr));
  if (!thread) {
    error = L"out of memory: cannot start the writer";
    return false;
  }
  return true;
}

bool BufferFollower::Advance(size_t now) {
  {
    zemora::ScopedLock hold(lock);
    if (failed) return false;
    filled = now;
  }
  WakeAllConditionVariable(&moved);
  return true;
}

bool BufferFollower::Finish(std::wstring& error) {
  {
    zemora::ScopedLock hold(lock);
    done = true;
  }
  WakeAllConditionVariable(&moved);
  WaitForSingleObject(thread.get(), INFINITE);
  thread.reset();
  // The thread has ended by now, so failed and failure are read without the lock.
  if (failed) error = failure;
  return !failed;
}

DWORD WINAPI BufferFollower::Main(void* self) {
  BufferFollower& follower = *static_cast<BufferFollower*>(self);
  std::wstring error;
  if (!follower.Run(error)) {
    zemora::ScopedLock hold(follower.lock);
    follower.failed = true;
    if (!error.empty()) follower.failure = error;
  }
  WakeAllConditionVariable(&follower.moved);
  return 0;
}

size_t BufferFollower::WaitForMore(size_t taken) {
  zemora::ScopedLock hold(lock);
  while (filled == taken && !done && !failed) {
    SleepConditionVariableCS(&moved, lock.get(), INFINITE);
  }
  // On failure the unchanged position is returned, which makes Run's loop stop.
  return failed ? taken : filled;
}

bool BufferFollower::Run(std::wstring& error) {
  size_t taken = 0;
  // WaitForMore returns taken only once done or failed is set and nothing new has arrived.
  for (size_t ready; (ready = WaitForMore(taken)) != taken; taken = ready) {
    if (!sink.Take(ready, error)) return false;
  }
  {
    zemora::ScopedLock hold(lock);
    // Tells a failure (also set by the destructor) apart from a normal end before End is called.
    if (failed) return false;
  }
  return sink.End(error);
}
