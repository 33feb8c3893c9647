#include "base/big_stack.h"

#include <windows.h>

#include <new>

#include "base/handles.h"

namespace zemora {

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

// What is left of this thread's stack below this frame: a stack is one
// reservation, growing down towards its base.
size_t StackLeft() {
  MEMORY_BASIC_INFORMATION region = {};
  if (!VirtualQuery(&region, &region, sizeof region)) return 0;
  return static_cast<size_t>(reinterpret_cast<const char*>(&region) -
                             static_cast<const char*>(region.AllocationBase));
}

// Below the depth the stack has room for: guard pages and what the
// system's own calls need.
const size_t kStackMargin = 128 * 1024;

}  // namespace

BigStackResult RunWithStack(size_t stackBytes, void (*job)(void*), void* argument) {
  Start start{job, argument, false};
  // A new thread costs about a millisecond under Wine; most replies fit the
  // stack at hand.
  if (StackLeft() >= stackBytes + kStackMargin) {
    Entry(&start);
    return start.outOfMemory ? kBigStackNoMemory : kBigStackDone;
  }
  UniqueHandle thread(
      CreateThread(nullptr, stackBytes, Entry, &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return kBigStackNoThread;
  WaitForSingleObject(thread.get(), INFINITE);
  return start.outOfMemory ? kBigStackNoMemory : kBigStackDone;
}

}  // namespace zemora
