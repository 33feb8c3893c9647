#include "update/big_stack.h"

#include <windows.h>

#include <new>

#include "base/handles.h"

namespace {

struct Start {
  void (*job)(void*);
  void* argument;
  bool outOfMemory;
};

DWORD WINAPI Entry(void* parameter) {
  Start* start = static_cast<Start*>(parameter);
  // No exception may leave a thread: a failed allocation is the job's
  // failure, not the process's end.
  try {
    start->job(start->argument);
  } catch (const std::bad_alloc&) {
    start->outOfMemory = true;
  }
  return 0;
}

}  // namespace

BigStackResult RunWithStack(size_t stackBytes, void (*job)(void*), void* argument) {
  Start start{job, argument, false};
  zemora::UniqueHandle thread(CreateThread(nullptr, stackBytes, Entry, &start,
                                           STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return kBigStackNoThread;
  WaitForSingleObject(thread.get(), INFINITE);
  return start.outOfMemory ? kBigStackNoMemory : kBigStackDone;
}
