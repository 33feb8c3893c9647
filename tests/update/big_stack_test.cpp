// Jobs that need more stack than the calling thread has still run.
#include <gtest/gtest.h>

#include <new>

#include "base/big_stack.h"

namespace zemora {

namespace {

// About a kilobyte of stack for each level; each frame is handed to the
// next, so the compiler cannot fold the recursion into a loop.
__attribute__((noinline)) int Descend(int levels, volatile char* above) {
  volatile char frame[1000];
  frame[0] = 1;
  frame[999] = above ? above[0] : 0;
  if (levels == 0) return 0;
  return Descend(levels - 1, frame) + frame[0];
}

struct DeepJob {
  int levels;
  int reached;
  static void Run(void* self) {
    DeepJob* job = static_cast<DeepJob*>(self);
    job->reached = Descend(job->levels, nullptr);
  }
};

TEST(BigStackTest, ADeepJobRunsWithTheStackItAskedFor) {
  // 8 MB of recursion, four times the test thread's own stack; and a small
  // job that fits where it is.
  for (int levels : {8000, 10}) {
    DeepJob job{levels, -1};
    EXPECT_EQ(RunWithStack(static_cast<size_t>(levels) * 1100 + 65536, &DeepJob::Run, &job),
              kBigStackDone);
    EXPECT_EQ(job.reached, levels);
  }
}

TEST(BigStackTest, AFailedAllocationIsTheJobsFailure) {
  auto job = [](void*) { throw std::bad_alloc(); };
  EXPECT_EQ(RunWithStack(1 << 20, job, nullptr), kBigStackNoMemory);
  EXPECT_EQ(RunWithStack(64 << 20, job, nullptr), kBigStackNoMemory);
}

}  // namespace

}  // namespace zemora
