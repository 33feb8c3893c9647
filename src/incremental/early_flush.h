// Writes the base copy to the disk while the file operations run, so that the
// flush before the new version's rename finds little left to write.
#pragma once

#include <windows.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "base/handles.h"
#include "incremental/file_tree.h"
#include "incremental/manifest.h"

namespace zemora {

// The paths of `files` that no operation of `fileOps` names, as a path or as
// the path it starts from (letter case aside).
std::vector<std::wstring> FilesNoOperationTouches(const std::vector<TreeFile>& files,
                                                  const std::vector<FileOp>& fileOps);

class EarlyFlush {
 public:
  // Flushes, on a thread of its own, each file of `files` below `folder` that
  // no operation of `fileOps` touches: a file held open for flushing could
  // not be replaced by its patched successor. Without a thread it does nothing.
  EarlyFlush(const std::wstring& folder, const std::vector<TreeFile>& files,
             const std::vector<FileOp>& fileOps);
  // Stops between two files and waits for the thread.
  ~EarlyFlush();
  EarlyFlush(const EarlyFlush&) = delete;
  EarlyFlush& operator=(const EarlyFlush&) = delete;

  // Waits until every file is flushed (or the first one that failed).
  void Finish();

  // After Finish: the relative paths (FoldCase) whose data is on disk; they
  // need no second flush where only a rename moves them.
  std::unordered_set<std::wstring> FlushedFiles() const;

 private:
  static DWORD WINAPI Run(void* self);

  const std::wstring folder;
  std::vector<std::wstring> paths;  // relative to `folder`
  size_t done = 0;                  // leading paths flushed, read after the thread ended
  volatile LONG stop = 0;
  UniqueHandle thread;
};

}  // namespace zemora
