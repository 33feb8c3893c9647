// The final move of the finished staging folder into the install folder, and
// the check that a copy or move by the shell really delivered every file.
#pragma once

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "incremental/file_tree.h"
#include "incremental/manifest.h"

namespace zemora {

// After a shell copy or move from `source` that reported success: true when
// `target` holds every file of `files` with its size, completing with plain
// file calls what the shell left undone. Otherwise logs the first file that
// could not be brought with the system error, which `error` also receives.
bool CheckTreeArrived(const std::wstring& source, const std::wstring& target,
                      const std::vector<TreeFile>& files, bool move, unsigned long& error);

// Moves the staging folder's contents into the partial name of `newFolder`,
// checks them (every file with its size, every updated file with its new
// checksum, every new file with its payload file's), writes them to disk
// (except those of `onDiskAlready`, relative paths in FoldCase whose data was
// written before), runs `beforeRename` (0 or a system error) and renames the
// folder to `newFolder`. On failure (logged) `error` holds the system error and nothing
// of the new folder is left in the install folder.
bool MoveNewVersion(const std::wstring& stagingFolder, const std::wstring& newFolder,
                    const std::vector<FileOp>& fileOps, const std::wstring& patchSourceFolder,
                    const std::unordered_set<std::wstring>& onDiskAlready,
                    const std::function<unsigned long()>& beforeRename, unsigned long& error);

}  // namespace zemora
