/*
 * Applies one manifest file operation, reading from the base install and the unpacked package and
 * writing into the output folder. Several worker threads may call ApplyFileOp at once, each with a
 * different operation. Update runs the patch tool and then checks the MD5 of the result; New
 * copies a file, Move renames one inside the output folder, and Delete removes one.
 */
#include "incremental/file_ops.h"

#include <windows.h>

#include "base/file_retry.h"
#include "base/long_path.h"
#include "base/text.h"
#include "incremental/folder_ops.h"
#include "incremental/patch_tool.h"
#include "log/log.h"
#include "shared/global_api.h"

namespace zemora {

namespace {

bool ApplyUpdate(const FileOp& op, const FileOpFolders& folders) {
  // oldPath is set when a file was renamed as well as patched; otherwise the base file has the
  // same relative path as the new one.
  std::wstring oldFile = folders.base + (op.oldPath.empty() ? op.path : op.oldPath);
  std::wstring newFile = folders.output + op.path;
  std::wstring patchFile = folders.patchSource + op.path + L".patch";
  if (!RunPatchTool(folders.patchTool, oldFile, newFile, patchFile)) {
    Log(Error, "apply patch for %S failed", op.path.c_str());
    return false;
  }
  // The extended-length form lets the checksum read paths longer than MAX_PATH; the MD5 texts are
  // compared ignoring case, since hex digits may come in either case.
  std::wstring md5 = CMD5Checksum::GetMD5(ExtendedLengthPath(newFile));
  if (!EqualsIgnoreCase(md5, op.newChecksum)) {
    Log(Error, "patched file md5 not match, %S vs %S", md5.c_str(), op.newChecksum.c_str());
    return false;
  }
  return true;
}

bool ApplyNew(const FileOp& op, const std::wstring& outputFolder,
              const std::wstring& patchSourceFolder) {
  std::wstring source = patchSourceFolder + op.path;
  std::wstring target = outputFolder + op.path;
  // Creating the parent folders first lets a new file land in a new subfolder.
  CreateMissingFolders(target);
  if (!CopyFileRetrying(source, target)) {
    Log(Error, "copy file %S to %S failed: %u", source.c_str(), target.c_str(),
        static_cast<unsigned>(GetLastError()));
    return false;
  }
  return true;
}

bool ApplyMove(const FileOp& op, const std::wstring& outputFolder) {
  // Both paths lie in the output folder: the file must already be there under its old name, and
  // any file already at the target is replaced.
  std::wstring source = outputFolder + op.oldPath;
  std::wstring target = outputFolder + op.path;
  CreateMissingFolders(target);
  if (!MoveFileRetrying(source, target, MOVEFILE_REPLACE_EXISTING)) {
    Log(Error, "move file %S to %S failed: %u", source.c_str(), target.c_str(),
        static_cast<unsigned>(GetLastError()));
    return false;
  }
  return true;
}

}  // namespace

bool ApplyFileOp(const FileOp& op, const FileOpFolders& folders) {
  const std::wstring& outputFolder = folders.output;
  switch (op.type) {
    case FileOpType::Update:
      return ApplyUpdate(op, folders);
    case FileOpType::New:
      return ApplyNew(op, outputFolder, folders.patchSource);
    case FileOpType::Delete:
      // A file that is already gone, or locked, is no failure.
      // A read-only file copied from the base must not survive into the new version.
      DeleteFileRetrying(outputFolder + op.path);
      return true;
    case FileOpType::Move:
      return ApplyMove(op, outputFolder);
  }
  // Reached only for a type value outside the four cases, which counts as a failure.
  return false;
}

}  // namespace zemora
