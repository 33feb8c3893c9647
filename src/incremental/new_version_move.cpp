/*
 * Moves the staged new version into the install folder under a partial name, then checks it,
 * flushes it and calls the caller's beforeRename, and only after all that renames it to the
 * version's folder. The version folder is therefore never the target of a move that is still in
 * progress. CheckTreeArrived runs after the shell's move: it lists what is missing and completes
 * it with plain file calls.
 */
#include "incremental/new_version_move.h"

#include <windows.h>

#include "base/file_facts.h"
#include "base/file_retry.h"
#include "base/handles.h"
#include "base/long_path.h"
#include "base/text.h"
#include "incremental/folder_ops.h"
#include "incremental/new_version_place.h"
#include "log/log.h"
#include "shared/global_api.h"

namespace zemora {

bool CheckTreeArrived(const std::wstring& source, const std::wstring& target,
                      const std::vector<TreeFile>& files, bool move, unsigned long& error) {
  std::wstring missing;
  if (HasTreeFiles(target, files, missing, error)) return true;
  int done = 0;
  error = CompleteTree(source, target, files, move, done, missing);
  if (done > 0) Log(Error, "%d files from %S were left undone by the shell", done, source.c_str());
  if (error == 0 && HasTreeFiles(target, files, missing, error)) return true;
  Log(Error, "%S%S did not arrive whole: %u", target.c_str(), missing.c_str(), error);
  return false;
}

namespace {

// An updated file must have its new checksum; a new file, which the manifest
// need not give one, the checksum of the payload file it was copied from.
bool CheckNewChecksums(const std::wstring& folder, const std::vector<FileOp>& fileOps,
                       const std::wstring& patchSourceFolder, unsigned long& error) {
  for (const FileOp& op : fileOps) {
    if (op.type != FileOpType::Update && op.type != FileOpType::New) continue;
    std::wstring file = folder + op.path;
    std::wstring actual = CMD5Checksum::GetMD5(ExtendedLengthPath(file));
    std::wstring expected =
        op.type == FileOpType::Update
            ? op.newChecksum
            : CMD5Checksum::GetMD5(ExtendedLengthPath(patchSourceFolder + op.path));
    if (actual.empty() || !EqualsIgnoreCase(actual, expected)) {
      // An unreadable file reports the read's error, and a readable file with another checksum
      // reports ERROR_CRC, which also stands in when the read left no error.
      error = actual.empty() ? GetLastError() : ERROR_CRC;
      if (error == 0) error = ERROR_CRC;
      Log(Error, "moved file md5 not match: %S: %u", file.c_str(), error);
      return false;
    }
  }
  return true;
}

bool VolumeSerial(const std::wstring& folder, DWORD& serial) {
  UniqueFile handle(CreateFileW(ExtendedLengthPath(folder).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION information;
  if (!handle || !GetFileInformationByHandle(handle.get(), &information)) return false;
  serial = information.dwVolumeSerialNumber;
  return true;
}

// A move within one volume only renames, so what was on disk stays there;
// across volumes the shell copies, and every file must be written again.
bool OnOneVolume(const std::wstring& folder, const std::wstring& other) {
  DWORD first = 0, second = 0;
  // A serial that cannot be read counts as a different volume, so every file gets flushed.
  return VolumeSerial(folder, first) && VolumeSerial(other, second) && first == second;
}

}  // namespace

bool MoveNewVersion(const std::wstring& stagingFolder, const std::wstring& newFolder,
                    const std::vector<FileOp>& fileOps, const std::wstring& patchSourceFolder,
                    const std::unordered_set<std::wstring>& onDiskAlready,
                    const std::function<unsigned long()>& beforeRename, unsigned long& error) {
  std::wstring partial = PartialFolder(newFolder);
  std::vector<TreeFile> files;
  if (!ListTreeFiles(stagingFolder, files)) {
    error = GetLastError();
    Log(Error, "cannot list %S: %u", stagingFolder.c_str(), error);
    return false;
  }
  // A leftover partial folder is deleted, and the move is refused only when that deletion fails
  // and something still stands there.
  if (DeleteFolderTree(partial) != 0 && PathExists(partial)) {
    // Whatever stands there (a link to someone's folder) must not receive the move.
    error = ERROR_ALREADY_EXISTS;
    Log(Error, "%S is in the way of the new version: %u", partial.c_str(), error);
    return false;
  }
  std::wstring installFolder = newFolder.substr(0, newFolder.rfind(L'\\', newFolder.size() - 2) + 1);
  // The install folder stands in for the partial folder, which was just removed.
  const bool renamesOnly = OnOneVolume(stagingFolder, installFolder);
  bool checked = false;
  // The callback runs once the shell has moved the files, and checked tells a failed check, which
  // has set error, apart from a failed move.
  bool moved = MovePatchedFiles(stagingFolder, partial, [&] {
    checked = true;
    return CheckTreeArrived(stagingFolder, partial, files, true, error) &&
           CheckNewChecksums(partial, fileOps, patchSourceFolder, error);
  });
  if (!moved && !checked) error = GetLastError();
  if (moved) {
    std::vector<TreeFile> unwritten;
    for (const TreeFile& file : files) {
      // Files that were written before are skipped only on one volume, where the move merely
      // renamed them; across volumes every file was written again.
      if (!renamesOnly || onDiskAlready.count(FoldCase(file.path)) == 0) {
        unwritten.push_back(file);
      }
    }
    error = FlushTreeFiles(partial, unwritten);
    if (error != 0) {
      Log(Error, "cannot write %S to disk: %u", partial.c_str(), error);
    } else if ((error = beforeRename()) == 0) {
      std::wstring from = partial.substr(0, partial.size() - 1);
      std::wstring to = newFolder.substr(0, newFolder.size() - 1);
      // With flags 0 the rename fails when a folder of that name exists instead of replacing it.
      if (MoveFileRetrying(from, to, 0)) return true;
      error = GetLastError();
      Log(Error, "rename %S to %S failed: %u", from.c_str(), to.c_str(), error);
    }
  }
  DeleteFolderTree(partial);
  return false;
}

}  // namespace zemora
