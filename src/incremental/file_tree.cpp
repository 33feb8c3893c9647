/*
 * Lists, checks, completes, flushes and mirrors trees of files, each file given as a path relative
 * to a folder. ListTreeFiles walks a folder recursively into TreeFile entries that carry sizes.
 * HasTreeFiles and CompleteTree compare such entries with another folder and bring over files that
 * are missing or have the wrong size. FlushFile and FlushTreeFiles force file data to disk, and
 * LinkOrCopyTree mirrors a tree with hard links where it can. Links are never followed in any
 * walk. Folder arguments end with a backslash, except in LinkOrCopyTree, which adds its own.
 */
#include "incremental/file_tree.h"

#include <windows.h>

#include "base/file_facts.h"
#include "base/file_retry.h"
#include "base/handles.h"
#include "base/long_path.h"
#include "incremental/folder_listing.h"
#include "incremental/folder_ops.h"
#include "log/log.h"

namespace zemora {

namespace {

bool ListInto(const std::wstring& folder, const std::wstring& prefix, std::vector<TreeFile>& files,
              std::vector<std::wstring>* folders, std::vector<std::wstring>* links) {
  std::vector<FolderEntry> entries;
  DWORD error = 0;
  // `prefix` is empty at the top and ends with a backslash below it, so entries come out as
  // relative paths such as "sub\file.dll".
  if (!ListFolder(folder + prefix + L"*", entries, error)) return false;
  // A listing that stopped early counts as a failure, and its error is put back as the last error
  // for the caller.
  if (error != 0) {
    SetLastError(error);
    return false;
  }
  for (const FolderEntry& entry : entries) {
    if (entry.IsLink()) {
      Log(Error, "link %S%S%S left alone", folder.c_str(), prefix.c_str(), entry.name.c_str());
      // A link is not followed and is recorded as neither a file nor a folder, only in the
      // optional `links` list.
      if (links) links->push_back(prefix + entry.name);
    } else if (entry.IsRealFolder()) {
      // Each folder is recorded before its contents.
      if (folders) folders->push_back(prefix + entry.name + L"\\");
      if (!ListInto(folder, prefix + entry.name + L"\\", files, folders, links)) return false;
    } else {
      files.push_back({prefix + entry.name, entry.size});
    }
  }
  return true;
}

}  // namespace

bool ListTreeFiles(const std::wstring& folder, std::vector<TreeFile>& files,
                   std::vector<std::wstring>* folders, std::vector<std::wstring>* links) {
  // The outputs are cleared first, so after a failure they hold only what was listed before the
  // error.
  files.clear();
  if (folders) folders->clear();
  if (links) links->clear();
  return ListInto(folder, L"", files, folders, links);
}

bool HasTreeFiles(const std::wstring& folder, const std::vector<TreeFile>& expected,
                  std::wstring& missing, unsigned long& error) {
  for (const TreeFile& file : expected) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(ExtendedLengthPath(folder + file.path).c_str(), GetFileExInfoStandard,
                              &data)) {
      missing = file.path;
      error = GetLastError();
      return false;
    }
    uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // A folder of that name, or any size other than the expected one, counts as missing with
    // ERROR_HANDLE_EOF: if 100 bytes are expected and 90 are found, the path is reported with that
    // error.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || size != file.size) {
      missing = file.path;
      error = ERROR_HANDLE_EOF;
      return false;
    }
  }
  return true;
}

unsigned long CompleteTree(const std::wstring& source, const std::wstring& target,
                           const std::vector<TreeFile>& files, bool move, int& done,
                           std::wstring& failed) {
  done = 0;
  for (const TreeFile& file : files) {
    std::wstring missing;
    unsigned long error = 0;
    // Files already present at their full size are skipped, so an interrupted run can be repeated
    // and brings over only what is still missing; `done` counts only the files brought.
    if (HasTreeFiles(target, {file}, missing, error)) continue;
    // Set before the attempt, so on an error return it names the file that failed.
    failed = file.path;
    std::wstring from = source + file.path;
    std::wstring to = target + file.path;
    if (!CreateMissingFolders(to)) return GetLastError();
    // MOVEFILE_COPY_ALLOWED lets the move work across volumes by copying and then deleting.
    BOOL brought = move ? MoveFileRetrying(from, to, MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING)
                        : CopyFileRetrying(from, to);
    if (!brought) return GetLastError();
    ++done;
  }
  return 0;
}

namespace {

unsigned long FlushWritable(const std::wstring& file) {
  UniqueFile handle;
  // A scanner reading the fresh file may refuse writers for a moment.
  RetryFileCall("open for writing to disk", file, false, [&] {
    // FlushFileBuffers needs write access; all share modes are granted so that handles held by
    // others do not refuse this open.
    handle.reset(CreateFileW(ExtendedLengthPath(file).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return handle.valid() ? TRUE : FALSE;
  });
  if (!handle) return GetLastError();
  if (!FlushFileBuffers(handle.get())) return GetLastError();
  return 0;
}

}  // namespace

unsigned long FlushFile(const std::wstring& file) {
  // Flushing needs write access, which a read-only file gives only briefly.
  DWORD attributes = GetFileAttributesW(ExtendedLengthPath(file).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return FlushWritable(file);
  const std::wstring longFile = ExtendedLengthPath(file);
  if (!SetFileAttributesW(longFile.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    return GetLastError();
  }
  unsigned long error = FlushWritable(file);
  // The original attributes are restored whether or not the flush worked, and a failure to restore
  // them is not reported.
  SetFileAttributesW(longFile.c_str(), attributes);
  return error;
}

unsigned long FlushTreeFiles(const std::wstring& folder, const std::vector<TreeFile>& files) {
  for (const TreeFile& file : files) {
    unsigned long error = FlushFile(folder + file.path);
    // Stops at the first file that cannot be flushed and leaves the files after it unflushed.
    if (error != 0) return error;
  }
  return 0;
}

unsigned long LinkOrCopyTree(const std::wstring& source, const std::wstring& target,
                             std::wstring& failed) {
  DWORD attributes = OwnAttributes(source);
  // Set on entry and overwritten by each recursive call, so after an error it names the item that
  // failed.
  failed = source;
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  // A link, whether at the top or anywhere in the tree, is skipped and counts as success.
  if (IsLinkAttributes(attributes)) return 0;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // A hard link shares data that is already on disk, so only a copy needs flushing.
    if (HardLinkRetrying(target, source)) return 0;
    if (!CopyFileRetrying(source, target)) return GetLastError();
    return FlushFile(target);
  }
  if (!CreateDirectoryW(ExtendedLengthPath(target).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return GetLastError();
  }
  std::vector<FolderEntry> entries;
  DWORD listingError = 0;
  if (!ListFolder(source + L"\\*", entries, listingError)) return GetLastError();
  for (const FolderEntry& entry : entries) {
    if (entry.IsLink()) continue;
    unsigned long error = LinkOrCopyTree(source + L"\\" + entry.name, target + L"\\" + entry.name, failed);
    if (error != 0) return error;
  }
  // Entries that a listing returned before its error are still mirrored, and the listing's error
  // is returned only after them.
  return listingError;
}

}  // namespace zemora
