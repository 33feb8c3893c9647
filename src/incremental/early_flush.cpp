/*
 * Flushes the untouched base files on a background thread while the file operations run. The
 * constructor builds the path list and then starts the thread with `this`, so the object must stay
 * in place until the destructor has waited. Run flushes the paths in order and counts the leading
 * ones that succeeded; FlushedFiles reads that count only after the thread has ended.
 */
#include "incremental/early_flush.h"

#include <new>

#include "base/text.h"

namespace zemora {

std::vector<std::wstring> FilesNoOperationTouches(const std::vector<TreeFile>& files,
                                                  const std::vector<FileOp>& fileOps) {
  std::unordered_set<std::wstring> touched;
  for (const FileOp& op : fileOps) {
    // Both sides are folded, so "A.dll" and "a.DLL" count as one file.
    touched.insert(FoldCase(op.path));
    if (!op.oldPath.empty()) touched.insert(FoldCase(op.oldPath));
  }
  std::vector<std::wstring> untouched;
  untouched.reserve(files.size());
  for (const TreeFile& file : files) {
    if (touched.count(FoldCase(file.path)) == 0) untouched.push_back(file.path);
  }
  return untouched;
}

EarlyFlush::EarlyFlush(const std::wstring& folder, const std::vector<TreeFile>& files,
                       const std::vector<FileOp>& fileOps)
    : folder(folder) {
  // Only speed is at stake: short of memory, the later flush does it all.
  try {
    paths = FilesNoOperationTouches(files, fileOps);
  } catch (const std::bad_alloc&) {
    paths.clear();
    return;
  }
  // If CreateThread fails, `thread` stays empty: Finish then returns at once and FlushedFiles
  // reports nothing.
  thread.reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
}

EarlyFlush::~EarlyFlush() {
  InterlockedExchange(&stop, 1);
  Finish();
}

void EarlyFlush::Finish() {
  if (thread) WaitForSingleObject(thread.get(), INFINITE);
}

std::unordered_set<std::wstring> EarlyFlush::FlushedFiles() const {
  std::unordered_set<std::wstring> flushed;
  // A zero timeout confirms that the thread has ended, so `done`, which only that thread writes,
  // can be read without a lock.
  if (!thread || WaitForSingleObject(thread.get(), 0) != WAIT_OBJECT_0) return flushed;
  for (size_t i = 0; i < done; ++i) flushed.insert(FoldCase(paths[i]));
  return flushed;
}

DWORD WINAPI EarlyFlush::Run(void* self) {
  EarlyFlush& flush = *static_cast<EarlyFlush*>(self);
  for (const std::wstring& path : flush.paths) {
    if (InterlockedCompareExchange(&flush.stop, 0, 0) != 0) break;
    // The first failure ends the run: with paths a, b and c where b fails, `done` stays 1 and only
    // a is reported.
    if (FlushFile(flush.folder + path) != 0) break;
    ++flush.done;
  }
  return 0;
}

}  // namespace zemora
