#include "incremental/new_version_move.h"

#include <windows.h>

#include "base/text.h"
#include "incremental/folder_ops.h"
#include "incremental/new_version_place.h"
#include "log/log.h"
#include "shared/global_api.h"

bool CheckTreeArrived(const std::wstring& folder, const std::vector<TreeFile>& files,
                      unsigned long& error) {
  std::wstring missing;
  if (HasTreeFiles(folder, files, missing, error)) return true;
  Log(Error, "%S%S did not arrive whole: %u", folder.c_str(), missing.c_str(), error);
  return false;
}

namespace {

bool CheckNewChecksums(const std::wstring& folder, const std::vector<FileOp>& fileOps,
                       unsigned long& error) {
  for (const FileOp& op : fileOps) {
    if (op.type != FileOpType::Update && op.type != FileOpType::New) continue;
    std::wstring file = folder + op.path;
    std::wstring actual = CMD5Checksum::GetMD5(file);
    if (!zemora::EqualsIgnoreCase(actual, op.newChecksum)) {
      error = actual.empty() ? GetLastError() : ERROR_CRC;
      if (error == 0) error = ERROR_CRC;
      Log(Error, "moved file md5 not match: %S: %u", file.c_str(), error);
      return false;
    }
  }
  return true;
}

}  // namespace

bool MoveNewVersion(const std::wstring& stagingFolder, const std::wstring& newFolder,
                    const std::vector<FileOp>& fileOps, unsigned long& error) {
  std::wstring partial = PartialFolder(newFolder);
  std::vector<TreeFile> files;
  if (!ListTreeFiles(stagingFolder, files)) {
    error = GetLastError();
    Log(Error, "cannot list %S: %u", stagingFolder.c_str(), error);
    return false;
  }
  DeleteFolderTree(partial);
  bool moved = MovePatchedFiles(stagingFolder, partial);
  if (!moved) error = GetLastError();
  if (moved && CheckTreeArrived(partial, files, error) &&
      CheckNewChecksums(partial, fileOps, error)) {
    error = FlushTreeFiles(partial, files);
    if (error != 0) {
      Log(Error, "cannot write %S to disk: %u", partial.c_str(), error);
    } else {
      std::wstring from = partial.substr(0, partial.size() - 1);
      std::wstring to = newFolder.substr(0, newFolder.size() - 1);
      if (MoveFileW(from.c_str(), to.c_str())) return true;
      error = GetLastError();
      Log(Error, "rename %S to %S failed: %u", from.c_str(), to.c_str(), error);
    }
  }
  DeleteFolderTree(partial);
  return false;
}
