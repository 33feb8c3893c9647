#include "incremental/early_flush.h"

#include <new>
#include <unordered_set>

namespace {

std::wstring Folded(std::wstring path) {
  if (!path.empty()) CharLowerBuffW(&path[0], static_cast<DWORD>(path.size()));
  return path;
}

}  // namespace

std::vector<std::wstring> FilesNoOperationTouches(const std::wstring& folder,
                                                  const std::vector<TreeFile>& files,
                                                  const std::vector<FileOp>& fileOps) {
  std::unordered_set<std::wstring> touched;
  for (const FileOp& op : fileOps) {
    touched.insert(Folded(op.path));
    if (!op.oldPath.empty()) touched.insert(Folded(op.oldPath));
  }
  std::vector<std::wstring> untouched;
  untouched.reserve(files.size());
  for (const TreeFile& file : files) {
    if (touched.count(Folded(file.path)) == 0) untouched.push_back(folder + file.path);
  }
  return untouched;
}

EarlyFlush::EarlyFlush(const std::wstring& folder, const std::vector<TreeFile>& files,
                       const std::vector<FileOp>& fileOps) {
  // Only speed is at stake: short of memory, the later flush does it all.
  try {
    paths = FilesNoOperationTouches(folder, files, fileOps);
  } catch (const std::bad_alloc&) {
    paths.clear();
    return;
  }
  thread.reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
}

EarlyFlush::~EarlyFlush() {
  InterlockedExchange(&stop, 1);
  Finish();
}

void EarlyFlush::Finish() {
  if (thread) WaitForSingleObject(thread.get(), INFINITE);
}

DWORD WINAPI EarlyFlush::Run(void* self) {
  EarlyFlush& flush = *static_cast<EarlyFlush*>(self);
  for (const std::wstring& path : flush.paths) {
    if (InterlockedCompareExchange(&flush.stop, 0, 0) != 0) break;
    if (FlushFile(path) != 0) break;
  }
  return 0;
}
