// Applying the whole list of file operations: the calling thread and extra
// workers take indices from one counter until the list is exhausted.
#pragma once

#include <windows.h>

#include <vector>

#include "incremental/file_ops.h"
#include "incremental/manifest.h"

namespace zemora {

// The process-wide counter from which workers take their next operation. It
// starts at -1 and is never reset, so the production worker phase runs once
// per process; tests and benchmarks pass a counter of their own.
extern volatile LONG nextFileOp;

// What every extra worker of one run reads; it outlives the workers.
struct FileOpWorkerArgs {
  const std::vector<FileOp>* fileOps;
  FileOpFolders folders;
  volatile LONG* counter;
};

// Takes operations from `counter` until the list is exhausted, applying each
// into `folders.output`; stops at its first failure and then returns false.
bool RunFileOps(const std::vector<FileOp>& fileOps, const FileOpFolders& folders,
                volatile LONG& counter = nextFileOp);

// Thread entry of an extra worker (`parameter` is a FileOpWorkerArgs): exit
// code 0 on success, -1 on failure.
DWORD WINAPI FileOpThread(void* parameter);

// Applies every operation with SuitableWorkerCount() extra workers and the
// process-wide counter; true when all succeeded.
bool ApplyAllFileOps(const std::vector<FileOp>& fileOps, const FileOpFolders& folders);
// The same with the number of extra workers and the counter given.
bool ApplyAllFileOps(const std::vector<FileOp>& fileOps, const FileOpFolders& folders,
                     int extraWorkers, volatile LONG& counter);

}  // namespace zemora
