#include "incremental/tree_transfer.h"

#include <windows.h>

#include <vector>

#include "base/file_facts.h"
#include "base/file_retry.h"
#include "base/long_path.h"
#include "incremental/file_tree.h"

namespace zemora {

namespace {

// `source` resolved into the folders to read from and write to, and what lies
// below them, relative to both.
struct TreePlan {
  std::wstring from;  // ends with a backslash, or names the one file
  std::wstring to;
  bool ownFolder = false;  // the source folder itself is carried, not only its contents
  bool singleFile = false;
  std::vector<std::wstring> folders;  // parents before children
  std::vector<std::wstring> files;
};

std::wstring WithBackslash(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder;
}

unsigned long ListBelow(TreePlan& plan) {
  std::vector<TreeFile> files;
  if (!ListTreeFiles(plan.from, files, &plan.folders)) {
    unsigned long error = GetLastError();
    return error != 0 ? error : ERROR_PATH_NOT_FOUND;
  }
  for (const TreeFile& file : files) plan.files.push_back(file.path);
  return 0;
}

unsigned long Plan(const std::wstring& source, const std::wstring& target, TreePlan& plan) {
  std::wstring into = WithBackslash(target);
  if (!source.empty() && source.back() == L'*') {
    plan.from = source.substr(0, source.size() - 1);
    plan.to = into;
    return ListBelow(plan);
  }
  std::wstring path = source;
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  std::wstring name = path.substr(path.rfind(L'\\') + 1);
  DWORD attributes = OwnAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return 0;
  if (!IsFolderAttributes(attributes)) {
    plan.singleFile = true;
    plan.from = path;
    plan.to = into + name;
    return 0;
  }
  plan.ownFolder = true;
  plan.from = path + L"\\";
  plan.to = into + name + L"\\";
  return ListBelow(plan);
}

bool Fits(const std::wstring& path) { return path.size() < MAX_PATH; }

}  // namespace

bool FitsTheShell(const std::wstring& source, const std::wstring& target) {
  if (!Fits(source) || !Fits(target)) return false;
  TreePlan plan;
  // What cannot be listed is left to the shell, which reports it its own way.
  if (Plan(source, target, plan) != 0) return true;
  if (!Fits(plan.from) || !Fits(plan.to)) return false;
  for (const std::vector<std::wstring>* names : {&plan.folders, &plan.files}) {
    for (const std::wstring& name : *names) {
      if (!Fits(plan.from + name) || !Fits(plan.to + name)) return false;
    }
  }
  return true;
}

unsigned long TransferTree(const std::wstring& source, const std::wstring& target, bool move) {
  TreePlan plan;
  unsigned long error = Plan(source, target, plan);
  if (error != 0) return error;
  if (plan.singleFile) {
    if (!CreateFoldersAbove(plan.to)) return GetLastError();
    BOOL done = move ? MoveFileRetrying(plan.from, plan.to,
                                        MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING)
                     : CopyFileRetrying(plan.from, plan.to);
    return done ? 0 : GetLastError();
  }
  if (!CreateFoldersAbove(plan.to)) return GetLastError();
  for (const std::wstring& folder : plan.folders) {
    if (!CreateDirectoryW(ExtendedLengthPath(plan.to + folder).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return GetLastError();
    }
  }
  for (const std::wstring& file : plan.files) {
    BOOL done = move ? MoveFileRetrying(plan.from + file, plan.to + file,
                                        MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING)
                     : CopyFileRetrying(plan.from + file, plan.to + file);
    if (!done) return GetLastError();
  }
  if (!move) return 0;
  // Emptied folders only: a link left behind keeps its folder, and nothing waits for it.
  for (auto folder = plan.folders.rbegin(); folder != plan.folders.rend(); ++folder) {
    RemoveDirectoryW(ExtendedLengthPath(plan.from + *folder).c_str());
  }
  if (plan.ownFolder) RemoveDirectoryW(ExtendedLengthPath(plan.from).c_str());
  return 0;
}

}  // namespace zemora
