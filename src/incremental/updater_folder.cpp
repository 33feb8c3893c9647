/*
 * Builds a runnable updater in the work folder: the manifest's Update.exe operation and the
 * global.dll operation are applied there, then the runtime pieces are copied from the base. Any
 * failed step stops the rest and leaves what is already in place.
 */
#include "incremental/updater_folder.h"

#include <windows.h>

#include "base/file_retry.h"
#include "base/text.h"
#include "incremental/file_ops.h"
#include "incremental/folder_ops.h"
#include "incremental/patch_tool.h"
#include "log/log.h"

namespace zemora {

namespace {

// Matches the whole path, ignoring letter case, and the first matching operation wins.
const FileOp* FindOperation(const std::vector<FileOp>& fileOps, const wchar_t* path) {
  for (const FileOp& op : fileOps) {
    if (EqualsIgnoreCase(op.path, std::wstring(path))) return &op;
  }
  return nullptr;
}

bool CopyFromBase(const std::wstring& baseFolder, const std::wstring& workFolder,
                  const wchar_t* name, const char* failureFormat) {
  if (!CopyFileRetrying(baseFolder + name, workFolder + name)) {
    Log(Error, failureFormat, static_cast<int>(GetLastError()));
    return false;
  }
  return true;
}

}  // namespace

bool PrepareUpdaterFolder(const std::vector<FileOp>& fileOps, const std::wstring& baseFolder,
                          const std::wstring& workFolder, const std::wstring& patchSourceFolder) {
  const FileOp* updater = FindOperation(fileOps, L"Update.exe");
  if (!updater) return false;
  // A missing patch tool fails here, before any operation is applied.
  FileOpFolders folders{baseFolder, workFolder, patchSourceFolder,
                        FindPatchTool(baseFolder, patchSourceFolder)};
  if (folders.patchTool.empty()) return false;
  if (!ApplyFileOp(*updater, folders)) return false;

  // Only an operation whose target is global.dll produces it; one that merely
  // starts from it (old_path) produces some other file.
  if (const FileOp* library = FindOperation(fileOps, L"global.dll")) {
    if (!ApplyFileOp(*library, folders)) return false;
  } else {
    // The base's global.dll stands in and is copied beside the new updater.
    Log(Error, "cannot find dependent global.dll, use old one");
    if (!CopyFromBase(baseFolder, workFolder, L"global.dll",
                      "copy global.dll to the dir where update.exe is failed: %d")) {
      return false;
    }
  }
  // Copies the whole Microsoft.VC90.CRT folder into the work folder, as PreparePatchTool does
  // beside the patch tool.
  if (!ShellCopy(baseFolder + L"Microsoft.VC90.CRT", workFolder)) {
    Log(Error, "copy vccrt files failed");
    return false;
  }
  if (!CopyFromBase(baseFolder, workFolder, L"zlib1.dll",
                    "copy zlib1.dll to the dir where update.exe is failed: %d")) {
    return false;
  }
  // Downloader is copied last, so a false here leaves the earlier files in the work folder.
  if (!ShellCopy(baseFolder + L"Downloader", workFolder)) {
    Log(Error, "copy Downloader files failed");
    return false;
  }
  return true;
}

}  // namespace zemora
