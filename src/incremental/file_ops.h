// Applying one of the manifest's file operations.
#pragma once

#include <string>

#include "incremental/manifest.h"

namespace zemora {

// Where one run of file operations reads and writes: the folders end with a
// backslash; `patchTool` is the full path of patch.exe.
struct FileOpFolders {
  std::wstring base;         // the installed version that patches start from
  std::wstring output;       // where the new version is assembled
  std::wstring patchSource;  // the unpacked package: patches and new files
  std::wstring patchTool;
};

// Applies one operation. Update patches base + (oldPath or path) with
// patchSource + path + ".patch" into output + path and checks its MD5; New
// copies from the patch source; Delete and Move act inside the output folder.
bool ApplyFileOp(const FileOp& op, const FileOpFolders& folders);

}  // namespace zemora
