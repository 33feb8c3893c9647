// Whole-folder operations of the incremental install: deleting a tree,
// moving a folder's entries, shell copies and the final move of the staging
// folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zemora {

// Creates the missing folders of `path` up to its last backslash (a path
// ending with a backslash is itself created). False when that fails.
bool CreateMissingFolders(const std::wstring& path);

// Deletes `folder` and everything below it, clearing read-only attributes.
// The folder is first renamed to a removed-folder name beside it, so that
// what cannot be deleted (held open) never stays under its own name; deleting
// goes on past such entries. A link, handed over or found inside, is removed
// as a link and never emptied. Returns 0 (also for a folder that does not
// exist) or the first system error; a folder that cannot be renamed stays
// whole. An empty path or a drive root is refused with ERROR_INVALID_PARAMETER.
unsigned long DeleteFolderTree(const std::wstring& folder);

// Deletes `folder` (no trailing backslash) only when nothing holds any part of
// it; otherwise it stays whole. 0, or the error of what refused (the folder
// or a file in it in use).
unsigned long DeleteFolderIfFree(const std::wstring& folder);

// The names DeleteFolderTree sets folders aside under: never a version, never
// part of one.
bool IsRemovedFolderName(const std::wstring& name);

// A fresh path beside `folder` (no trailing backslash) under such a name.
std::wstring RemovedFolderPath(const std::wstring& folder);

// Deletes what earlier deletes set aside in `parent` (ending with a backslash)
// and could not remove then, except the entry named `keep`.
void SweepRemovedFolders(const std::wstring& parent, const std::wstring& keep = L"");

// Moves the entries of `source` into `target`, replacing files; folders named
// after `version` or `baseVersion` (as prefixes, ignoring case), dot-named
// folders and links stay. An entry that cannot be moved is logged and left. Always true.
bool MoveFolderContents(const std::wstring& source, const std::wstring& target,
                        const std::wstring& version, const std::wstring& baseVersion);

// Copies `source` (a file, a folder, or a folder followed by "*" for its
// contents) into the folder `target` with the shell, silently, creating
// `target` first. A link is not copied, nor what it points to: a tree with a
// link below is copied around it. Paths of 260 characters or more fail like any other error.
bool ShellCopy(const std::wstring& source, const std::wstring& target);

// Copies the contents of `source` (ending with a backslash) into the folder
// `target` with the shell, leaving out the entries `leaveOut` names (paths
// relative to `source`) and any link in the folders it enters for that: only
// those folders are walked, everything else goes to the shell whole.
bool ShellCopyContents(const std::wstring& source, const std::wstring& target,
                       const std::vector<std::wstring>& leaveOut);

// Moves the contents of `stagingFolder` into `newFolder` (created if needed)
// and deletes the staging folder; false when the move failed. `arrived`, when
// given, judges the move before the staging folder goes (the shell has been
// seen to report success for a move it left short); false from it keeps the
// staging folder and fails.
bool MovePatchedFiles(const std::wstring& stagingFolder, const std::wstring& newFolder,
                      const std::function<bool()>& arrived = nullptr);

}  // namespace zemora
