#include "incremental/folder_ops.h"

#include <windows.h>

#include <shellapi.h>

#include <vector>

#include "base/file_facts.h"
#include "base/file_retry.h"
#include "base/handles.h"
#include "base/long_path.h"
#include "base/text.h"
#include "incremental/file_tree.h"
#include "incremental/folder_listing.h"
#include "incremental/tree_transfer.h"
#include "log/log.h"

namespace zemora {

namespace {

// Room for a 259-character path and its closing zero; one more zero ends
// the list.
const size_t kShellPathBuffer = 260;
const wchar_t kRemovedFolderPrefix[] = L"~zemora-removed.";
const FILEOP_FLAGS kShellFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;

struct ShellOutcome {
  bool ok;
  int result;  // SHFileOperationW's result; 0 when it only reported an abort
};

// `sources` go into the folder `target` in one operation.
ShellOutcome RunShellFileOperation(UINT operation, const std::vector<std::wstring>& sources,
                                   const std::wstring& target) {
  bool fitsTheShell = true;
  for (const std::wstring& source : sources) {
    fitsTheShell = fitsTheShell && FitsTheShell(source, target);
  }
  if (!fitsTheShell) {
    for (const std::wstring& source : sources) {
      unsigned long error = TransferTree(source, target, operation == FO_MOVE);
      if (error != 0) {
        SetLastError(error);
        return {false, static_cast<int>(error)};
      }
      Log(Error, "paths below %S are too long for the shell; file by file instead", source.c_str());
    }
    return {true, 0};
  }
  // The shell takes its sources as one list of zero-ended paths, ended by
  // one more zero.
  std::vector<wchar_t> from;
  for (const std::wstring& source : sources) {
    from.insert(from.end(), source.begin(), source.end());
    from.push_back(L'\0');
  }
  from.push_back(L'\0');
  wchar_t to[kShellPathBuffer + 1] = {};
  target.copy(to, target.size());
  SHFILEOPSTRUCTW op = {};
  op.hwnd = nullptr;
  op.wFunc = operation;
  op.pFrom = from.data();
  op.pTo = to;
  op.fFlags = kShellFlags;
  op.hNameMappings = nullptr;
  op.lpszProgressTitle = nullptr;
  int result = SHFileOperationW(&op);
  return {result == 0 && !op.fAnyOperationsAborted, result};
}

void SetFirst(unsigned long& first, unsigned long error) {
  if (first == 0) first = error;
}

// Removes a link itself. "Not empty" from a link is no scanner's doing (Wine
// answers so for any symbolic link to a folder), so it is not waited for.
BOOL RemoveLink(const std::wstring& path, DWORD attributes) {
  if (!IsFolderAttributes(attributes)) return DeleteFileRetrying(path);
  return RetryFileCall("remove link", path, false,
                       [&] { return RemoveDirectoryW(ExtendedLengthPath(path).c_str()); });
}

std::wstring RemovedName(const std::wstring& path, const wchar_t* kind) {
  static LONG counter = 0;
  size_t slash = path.rfind(L'\\');
  return path.substr(0, slash + 1) + kRemovedFolderPrefix +
         FormatWide(L"%lx.%lx.%lx%s", GetCurrentProcessId(), GetTickCount(),
                    static_cast<unsigned long>(InterlockedIncrement(&counter)), kind);
}

// Removes every entry below `folder` and then the folder, going on past what
// it cannot remove. A link is removed as a link: what it points to is not ours.
unsigned long EmptyAndRemove(const std::wstring& folder) {
  DWORD own = OwnAttributes(folder);
  if (IsLinkAttributes(own)) {
    return RemoveLink(folder, own) ? 0 : GetLastError();
  }
  std::vector<FolderEntry> entries;
  DWORD listingError = 0;
  if (!ListFolder(folder + L"\\*", entries, listingError)) return GetLastError();
  unsigned long first = listingError;
  for (const FolderEntry& entry : entries) {
    std::wstring child = folder + L"\\" + entry.name;
    if (entry.IsRealFolder()) {
      unsigned long error = EmptyAndRemove(child);
      if (error != 0) SetFirst(first, error);
      continue;
    }
    if (entry.attributes & FILE_ATTRIBUTE_READONLY) {
      SetFileAttributesW(ExtendedLengthPath(child).c_str(),
                         entry.attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    BOOL removed = entry.IsLink() ? RemoveLink(child, entry.attributes) : DeleteFileRetrying(child);
    if (!removed) SetFirst(first, GetLastError());
  }
  SetFileAttributesW(ExtendedLengthPath(folder).c_str(), FILE_ATTRIBUTE_NORMAL);
  // With an entry left behind the folder cannot go; no use waiting for it.
  if (first != 0) return first;
  if (!RemoveFolderRetrying(folder)) SetFirst(first, GetLastError());
  SetLastError(first);
  return first;
}

}  // namespace

bool CreateMissingFolders(const std::wstring& path) { return CreateFoldersAbove(path); }

bool IsRemovedFolderName(const std::wstring& name) {
  return StartsWithIgnoreCase(name, kRemovedFolderPrefix);
}

std::wstring RemovedFolderPath(const std::wstring& folder) { return RemovedName(folder, L""); }

unsigned long DeleteFolderTree(const std::wstring& folder) {
  std::wstring base = folder;
  while (!base.empty() && base.back() == L'\\') base.pop_back();
  // "\\*" on an empty path would list the current drive's root.
  if (base.empty() || (base.size() == 2 && base[1] == L':')) return ERROR_INVALID_PARAMETER;
  DWORD attributes = OwnAttributes(base);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if (IsLinkAttributes(attributes)) {
    // Never renamed: Wine renames what a symbolic link points to instead.
    if (RemoveLink(base, attributes)) return 0;
    unsigned long error = GetLastError();
    Log(Error, "cannot remove the link %S: %u", base.c_str(), static_cast<unsigned>(error));
    return error;
  }
  if (!IsFolderAttributes(attributes)) return ERROR_DIRECTORY;
  // The folder this process runs from (a new updater in the work folder)
  // cannot be set aside; what of it can go goes under its own name.
  std::wstring running = RunningProgramPath();
  if (StartsWithIgnoreCase(running, base + L"\\")) return EmptyAndRemove(base);
  // Under its own name a half-deleted folder could pass for what it was; a
  // scratch name is never taken for a version, and every run sweeps it away.
  std::wstring scratch = RemovedFolderPath(base);
  if (!MoveFileRetrying(base, scratch, 0)) {
    unsigned long error = GetLastError();
    Log(Error, "cannot set %S aside for removal: %u", base.c_str(), static_cast<unsigned>(error));
    return error;
  }
  unsigned long error = EmptyAndRemove(scratch);
  if (error != 0) {
    Log(Error, "%S stays as %S: %u", base.c_str(), scratch.c_str(), static_cast<unsigned>(error));
  }
  return error;
}

namespace {

// Opens every file below `folder` for deletion and marks it, so that closing
// the handles deletes them all; at the first refusal the marks are taken back
// and nothing is deleted. 0 or that refusal's error.
unsigned long MarkAllForDeletion(const std::wstring& folder, std::vector<UniqueFile>& marked) {
  std::vector<FolderEntry> entries;
  DWORD listingError = 0;
  if (!ListFolder(folder + L"\\*", entries, listingError)) return GetLastError();
  if (listingError != 0) return listingError;
  for (const FolderEntry& entry : entries) {
    std::wstring child = folder + L"\\" + entry.name;
    bool link = entry.IsLink();
    if (entry.IsRealFolder()) {
      unsigned long error = MarkAllForDeletion(child, marked);
      if (error != 0) return error;
      continue;
    }
    if (entry.attributes & FILE_ATTRIBUTE_READONLY) {
      SetFileAttributesW(ExtendedLengthPath(child).c_str(),
                         entry.attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    UniqueFile file;
    DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (link ? FILE_FLAG_BACKUP_SEMANTICS : 0);
    BOOL opened = RetryFileCall("open for removal", child, false, [&] {
      file.reset(CreateFileW(ExtendedLengthPath(child).c_str(), DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                             nullptr));
      return file.valid() ? TRUE : FALSE;
    });
    if (!opened) return GetLastError();
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                    sizeof(disposition))) {
      return GetLastError();
    }
    marked.push_back(std::move(file));
  }
  return 0;
}

}  // namespace

unsigned long DeleteFolderIfFree(const std::wstring& folder) {
  DWORD attributes = OwnAttributes(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if (IsLinkAttributes(attributes)) return DeleteFolderTree(folder);
  // Renamed first: a folder that is a program's current folder refuses, whole.
  std::wstring aside = RemovedName(folder, L".whole");
  if (!MoveFileRetrying(folder, aside, 0)) return GetLastError();
  std::vector<UniqueFile> marked;
  unsigned long error = MarkAllForDeletion(aside, marked);
  if (error != 0) {
    FILE_DISPOSITION_INFO keep = {FALSE};
    for (UniqueFile& file : marked) {
      SetFileInformationByHandle(file.get(), FileDispositionInfo, &keep, sizeof(keep));
    }
    marked.clear();
    if (!MoveFileRetrying(aside, folder, 0)) {
      Log(Error, "cannot give %S its name back: %u", aside.c_str(),
          static_cast<unsigned>(GetLastError()));
    }
    return error;
  }
  marked.clear();
  EmptyAndRemove(aside);
  return 0;
}

void SweepRemovedFolders(const std::wstring& parent, const std::wstring& keep) {
  std::vector<FolderEntry> entries;
  DWORD listingError = 0;
  if (!ListFolder(parent + kRemovedFolderPrefix + L"*", entries, listingError)) return;
  for (const FolderEntry& entry : entries) {
    if (!keep.empty() && EqualsIgnoreCase(entry.name, keep)) continue;
    std::wstring path = parent + entry.name;
    if (entry.IsLink()) {
      RemoveLink(path, entry.attributes);
    } else if (entry.IsRealFolder()) {
      EmptyAndRemove(path);
    } else {
      DeleteFileRetrying(path);
    }
  }
}

bool MoveFolderContents(const std::wstring& source, const std::wstring& target,
                        const std::wstring& version, const std::wstring& baseVersion) {
  std::vector<FolderEntry> entries;
  DWORD listingError = 0;
  if (!ListFolder(source + L"*.*", entries, listingError)) return true;
  for (const FolderEntry& entry : entries) {
    if (entry.IsLink()) continue;
    if (IsFolderAttributes(entry.attributes) &&
        (entry.name[0] == L'.' || IsRemovedFolderName(entry.name) || StartsWithIgnoreCase(entry.name, version) ||
         StartsWithIgnoreCase(entry.name, baseVersion))) {
      continue;
    }
    std::wstring from = source + entry.name;
    std::wstring to = target + entry.name;
    if (!MoveFileRetrying(from, to, MOVEFILE_REPLACE_EXISTING)) {
      Log(Error, "move file %S from %S to %S failed: %d", entry.name.c_str(), source.c_str(),
          target.c_str(), static_cast<int>(GetLastError()));
    }
  }
  return true;
}

namespace {

// Whether `path` is one of `paths` or lies above one of them.
bool Leads(const std::wstring& path, const std::vector<std::wstring>& paths, bool& exactly) {
  exactly = false;
  bool above = false;
  for (const std::wstring& other : paths) {
    if (EqualsIgnoreCase(other, path)) exactly = true;
    if (StartsWithIgnoreCase(other, path + L"\\")) above = true;
  }
  return exactly || above;
}

bool CopyContentsLeavingOut(const std::wstring& source, const std::wstring& target,
                            const std::wstring& relative,
                            const std::vector<std::wstring>& leaveOut) {
  std::vector<FolderEntry> entries;
  DWORD listingError = 0;
  if (!ListFolder(source + relative + L"*", entries, listingError) || listingError != 0) {
    Log(Error, "cannot list %S%S: %u", source.c_str(), relative.c_str(),
        static_cast<unsigned>(listingError != 0 ? listingError : GetLastError()));
    return false;
  }
  if (!CreateMissingFolders(target + relative)) return false;
  std::vector<std::wstring> whole;
  for (const FolderEntry& entry : entries) {
    if (entry.IsLink()) continue;
    bool exactly = false;
    if (!Leads(relative + entry.name, leaveOut, exactly)) {
      whole.push_back(source + relative + entry.name);
    } else if (!exactly && entry.IsRealFolder() &&
               !CopyContentsLeavingOut(source, target, relative + entry.name + L"\\", leaveOut)) {
      return false;
    }
  }
  if (whole.empty()) return true;
  ShellOutcome outcome = RunShellFileOperation(FO_COPY, whole, target + relative);
  if (!outcome.ok) {
    Log(Error, "copy %S%S* to %S failed: %d", source.c_str(), relative.c_str(),
        (target + relative).c_str(), outcome.result);
  }
  return outcome.ok;
}

}  // namespace

bool ShellCopyContents(const std::wstring& source, const std::wstring& target,
                       const std::vector<std::wstring>& leaveOut) {
  // The usual tree holds nothing to leave out: one operation, as fast as the shell copies.
  if (leaveOut.empty()) return ShellCopy(source + L"*", target);
  return CopyContentsLeavingOut(source, target, L"", leaveOut);
}

bool ShellCopy(const std::wstring& source, const std::wstring& target) {
  bool contents = !source.empty() && source.back() == L'*';
  std::wstring folder = contents ? source.substr(0, source.size() - 1) : source + L"\\";
  DWORD attributes = OwnAttributes(folder);
  if (IsLinkAttributes(attributes)) {
    Log(Error, "link %S left alone", source.c_str());
    return true;
  }
  // The shell would copy what a link below points to: such a tree is copied around it.
  std::vector<TreeFile> files;
  std::vector<std::wstring> links;
  if (IsFolderAttributes(attributes) && ListTreeFiles(folder, files, nullptr, &links) && !links.empty()) {
    std::wstring into = target;
    if (!into.empty() && into.back() != L'\\') into += L'\\';
    if (!contents) into += source.substr(source.rfind(L'\\') + 1) + L"\\";
    return CopyContentsLeavingOut(folder, into, L"", links);
  }
  CreateMissingFolders(target);
  ShellOutcome outcome = RunShellFileOperation(FO_COPY, {source}, target);
  if (!outcome.ok) {
    Log(Error, "copy %S to %S failed: %d", source.c_str(), target.c_str(), outcome.result);
    return false;
  }
  return true;
}

bool MovePatchedFiles(const std::wstring& stagingFolder, const std::wstring& newFolder,
                      const std::function<bool()>& arrived) {
  std::wstring source = stagingFolder + L"*";
  if (!CreateDirectoryW(ExtendedLengthPath(newFolder).c_str(), nullptr)) {
    Log(Error, "create directory failed: %d", static_cast<int>(GetLastError()));
  }
  ShellOutcome outcome = RunShellFileOperation(FO_MOVE, {source}, newFolder);
  if (!outcome.ok) {
    Log(Error, "move patched files failed: %d", outcome.result);
    return false;
  }
  if (arrived && !arrived()) return false;
  DeleteFolderTree(stagingFolder);
  return true;
}

}  // namespace zemora
