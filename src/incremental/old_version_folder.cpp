#include "incremental/old_version_folder.h"

#include <windows.h>

#include <vector>

#include "base/file_facts.h"
#include "base/handles.h"
#include "base/text.h"
#include "incremental/file_tree.h"
#include "incremental/folder_ops.h"
#include "incremental/new_version_place.h"
#include "log/log.h"

namespace zemora {

namespace {

struct TopEntry {
  std::wstring name;
  bool folder;
};

// The entries of `folder` (ending with a backslash) other than "." and "..".
std::vector<TopEntry> ListFolder(const std::wstring& folder) {
  std::vector<TopEntry> entries;
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(FindFirstFileW((folder + L"*").c_str(), &data));
  if (!find.valid()) return entries;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(find.get(), &data));
  return entries;
}

unsigned long RemoveEntry(const std::wstring& path, bool folder) {
  if (folder) return DeleteFolderTree(path + L"\\");
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(path.c_str()) ? 0 : GetLastError();
}

// Moves into `top` whatever of `saved` it lacks, descending into folders both
// hold. Returns how many entries had to stay in `saved`.
int MoveMissingBack(const std::wstring& saved, const std::wstring& top) {
  int stayed = 0;
  for (const TopEntry& entry : ListFolder(saved)) {
    std::wstring from = saved + entry.name;
    std::wstring to = top + entry.name;
    if (PathExists(to)) {
      if (entry.folder) stayed += MoveMissingBack(from + L"\\", to + L"\\");
      continue;
    }
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
      Log(Error, "move file %S from %S to %S failed: %d", entry.name.c_str(), saved.c_str(),
          top.c_str(), static_cast<int>(GetLastError()));
      ++stayed;
    }
  }
  return stayed;
}

// Appends a line per entry below `folder` (names, sizes, times, attributes);
// at the top only the entries `keep` accepts.
template <typename Keep>
void StampTree(const std::wstring& folder, const std::wstring& relative, const Keep& keep,
               std::vector<std::wstring>& lines) {
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(FindFirstFileW((folder + relative + L"*").c_str(), &data));
  if (!find.valid()) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (relative.empty() && !keep(name, isFolder)) continue;
    wchar_t facts[128];
    swprintf(facts, 128, L"|%lx|%lx%08lx|%lx%08lx|%lx%08lx", data.dwFileAttributes,
             data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime.dwHighDateTime,
             data.ftLastWriteTime.dwLowDateTime, data.ftCreationTime.dwHighDateTime,
             data.ftCreationTime.dwLowDateTime);
    lines.push_back(relative + name + facts);
    if (isFolder) StampTree(folder, relative + name + L"\\", keep, lines);
  } while (FindNextFileW(find.get(), &data));
}

}  // namespace

OldVersionFolder::OldVersionFolder(const std::wstring& install, const std::wstring& version,
                                   const std::wstring& baseVersion)
    : install(install), version(version), baseVersion(baseVersion),
      folder(install + baseVersion) {}

bool OldVersionFolder::Exists() const { return IsFolder(folder); }

// Version folders and dot-named folders stay at the top, as do the install's
// own scratch files.
static bool BelongsToOldVersion(const std::wstring& name, bool folder, const std::wstring& version,
                                const std::wstring& baseVersion) {
  if (IsInstallScratchName(name)) return false;
  if (!folder) return true;
  return name[0] != L'.' && !StartsWithIgnoreCase(name, version) &&
         !StartsWithIgnoreCase(name, baseVersion);
}

bool OldVersionFolder::Assemble() {
  std::wstring partial = PartialFolder(folder);
  DeleteFolderTree(partial + L"\\");
  if (!CreateDirectoryW(partial.c_str(), nullptr)) {
    Log(Error, "create directory %S failed: %d", partial.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  for (const TopEntry& entry : ListFolder(install)) {
    if (!BelongsToOldVersion(entry.name, entry.folder, version, baseVersion)) continue;
    std::wstring failed;
    unsigned long error = LinkOrCopyTree(install + entry.name, partial + L"\\" + entry.name, failed);
    if (error != 0) {
      Log(Error, "copy %S into %S failed: %u", failed.c_str(), partial.c_str(), error);
      DeleteFolderTree(partial + L"\\");
      return false;
    }
  }
  return true;
}

bool OldVersionFolder::Publish() {
  std::wstring partial = PartialFolder(folder);
  if (!MoveFileW(partial.c_str(), folder.c_str())) {
    Log(Error, "rename %S to %S failed: %d", partial.c_str(), folder.c_str(),
        static_cast<int>(GetLastError()));
    DeleteFolderTree(partial + L"\\");
    return false;
  }
  return true;
}

std::vector<std::wstring> OldVersionFolder::Stamp() const {
  std::vector<std::wstring> lines;
  StampTree(install, L"", [this](const std::wstring& name, bool isFolder) {
    return BelongsToOldVersion(name, isFolder, version, baseVersion);
  }, lines);
  return lines;
}

void OldVersionFolder::RemoveOriginals(std::initializer_list<const wchar_t*> keep) {
  for (const TopEntry& entry : ListFolder(install)) {
    if (!BelongsToOldVersion(entry.name, entry.folder, version, baseVersion)) continue;
    bool kept = false;
    for (const wchar_t* name : keep) kept = kept || EqualsIgnoreCase(entry.name, name);
    // Only what the old version's folder surely holds leaves the top.
    if (kept || !PathExists(folder + L"\\" + entry.name)) continue;
    unsigned long error = RemoveEntry(install + entry.name, entry.folder);
    if (error != 0) {
      Log(Error, "remove %S from upper folder failed: %d", entry.name.c_str(),
          static_cast<int>(error));
    }
  }
}

void OldVersionFolder::DiscardAssembly() { DeleteFolderTree(PartialFolder(folder) + L"\\"); }

void OldVersionFolder::MoveBack() {
  DiscardAssembly();
  if (!Exists()) return;
  int stayed = MoveMissingBack(folder + L"\\", install);
  if (stayed == 0) {
    DeleteFolderTree(folder + L"\\");
  } else {
    Log(Error, "%d entries of the old version stayed in %S", stayed, folder.c_str());
  }
}

OldVersionEarlyBuild::OldVersionEarlyBuild(bool flat, const std::wstring& install,
                                           const std::wstring& version,
                                           const std::wstring& baseVersion)
    : folder(install, version, baseVersion) {
  if (!flat || folder.Exists()) return;
  stampBefore = folder.Stamp();
  thread.reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
}

OldVersionEarlyBuild::~OldVersionEarlyBuild() {
  if (!thread) return;
  WaitForSingleObject(thread.get(), INFINITE);
  // Published, the partial folder is gone; otherwise it must not stay.
  folder.DiscardAssembly();
}

DWORD WINAPI OldVersionEarlyBuild::Run(void* self) {
  OldVersionEarlyBuild& build = *static_cast<OldVersionEarlyBuild*>(self);
  build.assembled = build.folder.Assemble();
  return 0;
}

bool OldVersionEarlyBuild::Ready() {
  if (!thread) return false;
  WaitForSingleObject(thread.get(), INFINITE);
  if (!assembled) return false;
  if (folder.Stamp() == stampBefore) return true;
  Log(Error, "the old version changed while its folder was assembled; assembling it again");
  folder.DiscardAssembly();
  assembled = false;
  return false;
}

}  // namespace zemora
