#include "incremental/file_op_workers.h"

#include <new>

#include "base/handles.h"
#include "incremental/worker_count.h"
#include "log/log.h"

namespace zemora {

volatile LONG nextFileOp = -1;

bool RunFileOps(const std::vector<FileOp>& fileOps, const FileOpFolders& folders,
                volatile LONG& counter) {
  const LONG count = static_cast<LONG>(fileOps.size());
  for (LONG i = InterlockedIncrement(&counter); i < count; i = InterlockedIncrement(&counter)) {
    // Out of memory an operation fails like any other; no exception may
    // leave a worker thread.
    bool applied = false;
    try {
      applied = ApplyFileOp(fileOps[static_cast<size_t>(i)], folders);
    } catch (const std::bad_alloc&) {
      Log(Error, "out of memory in file operation %d", static_cast<int>(i));
    }
    if (!applied) return false;
  }
  return true;
}

DWORD WINAPI FileOpThread(void* parameter) {
  const FileOpWorkerArgs& args = *static_cast<const FileOpWorkerArgs*>(parameter);
  bool ok = RunFileOps(*args.fileOps, args.folders, *args.counter);
  return ok ? 0 : static_cast<DWORD>(-1);
}

bool ApplyAllFileOps(const std::vector<FileOp>& fileOps, const FileOpFolders& folders) {
  return ApplyAllFileOps(fileOps, folders, SuitableWorkerCount(), nextFileOp);
}

bool ApplyAllFileOps(const std::vector<FileOp>& fileOps, const FileOpFolders& folders,
                     int extraWorkers, volatile LONG& counter) {
  // One wait covers at most 64 handles; more workers would add little anyway.
  if (extraWorkers > MAXIMUM_WAIT_OBJECTS) extraWorkers = MAXIMUM_WAIT_OBJECTS;
  FileOpWorkerArgs args{&fileOps, folders, &counter};
  // Whatever can fail to allocate does so before a worker uses `args`.
  std::vector<UniqueHandle> workers;
  std::vector<HANDLE> handles;
  workers.reserve(static_cast<size_t>(extraWorkers));
  handles.reserve(static_cast<size_t>(extraWorkers));
  for (int i = 0; i < extraWorkers; ++i) {
    HANDLE thread = CreateThread(nullptr, 0, FileOpThread, &args, 0, nullptr);
    if (!thread) {
      // The others take its share from the counter; only started ones are waited for.
      Log(Error, "cannot start file operation worker: %d", static_cast<int>(GetLastError()));
      continue;
    }
    workers.emplace_back(thread);
  }

  bool ok = RunFileOps(fileOps, folders, counter);

  if (!workers.empty()) {
    for (const UniqueHandle& worker : workers) handles.push_back(worker.get());
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
  }
  if (ok) {
    for (const UniqueHandle& worker : workers) {
      DWORD exitCode = 0;
      if (!GetExitCodeThread(worker.get(), &exitCode) || exitCode != 0) {
        ok = false;
        break;
      }
    }
  }
  return ok;
}

}  // namespace zemora
