// Native stand-ins for the updater's own Windows-only helpers that the fuzzed
// sources call.
#include <windows.h>

#include <pthread.h>

#include "base/big_stack.h"
#include "log/log.h"
#include "update/request_failure.h"

namespace zemora {

namespace {

struct Job {
  void (*run)(void*);
  void* argument;
};

void* Entry(void* job) {
  static_cast<Job*>(job)->run(static_cast<Job*>(job)->argument);
  return nullptr;
}

}  // namespace

// On a thread of the asked size, as on Windows; the sanitizers' frames are
// about four times larger than the cross build's.
BigStackResult RunWithStack(size_t stackBytes, void (*run)(void*), void* argument) {
  Job job{run, argument};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 4 * stackBytes);
  pthread_t thread;
  int failed = pthread_create(&thread, &attributes, &Entry, &job);
  pthread_attr_destroy(&attributes);
  if (failed) return kBigStackNoThread;
  pthread_join(thread, nullptr);
  return kBigStackDone;
}

void LogRequestFailure(const char* what, int httpStatus, DWORD error) {
  Log(Error, "%s: HTTP status %d, error %u", what, httpStatus, static_cast<unsigned>(error));
}

}  // namespace zemora
