/*
 * Builds, publishes and undoes the flat layout's old-version folder at install + baseVersion.
 * Assemble links or copies each top-level entry that BelongsToOldVersion accepts into the
 * ".partial" folder, and Publish renames that folder into place. RemoveOriginals then deletes the
 * top copies that the folder also holds, and notes any entry that stays in the leftovers file so
 * RemoveOldVersionLeftovers can retry it on later runs. MoveBack reverses the move for a roll back
 * and can resume from a set-aside folder a killed run named. OldVersionEarlyBuild runs Assemble on
 * its own thread, and the Stamp taken before and after decides whether that assembly is still
 * current.
 */
#include "incremental/old_version_folder.h"

#include <windows.h>

#include <vector>

#include "base/file_facts.h"
#include "base/file_retry.h"
#include "base/handles.h"
#include "base/long_path.h"
#include "base/text.h"
#include "incremental/file_tree.h"
#include "incremental/folder_listing.h"
#include "incremental/folder_ops.h"
#include "incremental/new_version_place.h"
#include "log/log.h"

namespace zemora {

// Each note line is "baseVersion<TAB>name" in UTF-8. IsInstallScratchName counts this name and its
// ".tmp" as scratch, so the note never joins the old version itself.
const wchar_t kLeftoversName[] = L"zemora-update.leftovers";

namespace {

// The entries of `folder` (ending with a backslash).
std::vector<FolderEntry> EntriesOf(const std::wstring& folder) {
  std::vector<FolderEntry> entries;
  // The listing error is ignored: callers get only the entries ListFolder returned and cannot tell
  // an unreadable folder from an empty one.
  DWORD error = 0;
  ListFolder(folder + L"*", entries, error);
  return entries;
}

// The running application may hold old entries for as long as it runs: the
// top's removal waits this long in all, then leaves the rest to a later run.
const DWORD kTopRemovalBudgetMs = 5000;

// Folders go through DeleteFolderIfFree and files through the retrying delete. 0 means removed;
// anything else is the system error that RemoveHeldOriginals logs.
unsigned long RemoveEntry(const std::wstring& path, bool folder) {
  if (folder) return DeleteFolderIfFree(path);
  return DeleteFileRetrying(path) ? 0 : GetLastError();
}

// One note line: the base-version folder that holds the entry, and the entry's plain name at the
// top of the install folder.
struct Leftover {
  std::wstring baseVersion;
  std::wstring name;
};

// A missing or unopenable note gives an empty list. The note is taken in a single read of at most
// 256 KiB. The name is everything after the first tab, so "2.0\tlib\tx" gives baseVersion "2.0"
// and name "lib\tx".
std::vector<Leftover> ReadLeftovers(const std::wstring& install) {
  std::vector<Leftover> leftovers;
  UniqueFile file(CreateFileW(ExtendedLengthPath(install + kLeftoversName).c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (!file) return leftovers;
  const DWORD kLargest = 256 * 1024;
  std::string text(kLargest, '\0');
  DWORD read = 0;
  if (!ReadFile(file.get(), &text[0], kLargest, &read, nullptr)) return leftovers;
  text.resize(read);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::wstring line = Utf8ToWide(text.substr(start, end - start));
    // Skipping past the newline means a final "\n" leaves start equal to the size, so no empty
    // last line is parsed.
    start = end + 1;
    size_t tab = line.find(L'\t');
    if (tab == std::wstring::npos) continue;
    Leftover entry{line.substr(0, tab), line.substr(tab + 1)};
    // Only plain names at the top: the note is as untrusted as any file.
    if (entry.baseVersion.empty() || entry.name.empty() ||
        entry.name.find_first_of(L"\\/:") != std::wstring::npos || entry.name == L"." ||
        entry.name == L".." || entry.baseVersion.find_first_of(L"\\/:") != std::wstring::npos ||
        entry.baseVersion == L"." || entry.baseVersion == L"..") {
      // Rejecting separators, colons and dot names keeps both install + name and install +
      // baseVersion + "\\" + name exactly one level inside install.
      continue;
    }
    leftovers.push_back(entry);
  }
  return leftovers;
}

// An empty list deletes the note rather than leaving an empty file. Otherwise the whole text goes
// to "<note>.tmp" and replaces the note in one rename, so a killed run finds either the previous
// note or the new one.
void WriteLeftovers(const std::wstring& install, const std::vector<Leftover>& leftovers) {
  std::wstring path = install + kLeftoversName;
  if (leftovers.empty()) {
    if (PathExists(path)) DeleteFileRetrying(path);
    return;
  }
  std::string text;
  for (const Leftover& entry : leftovers) {
    text += WideToUtf8(entry.baseVersion + L"\t" + entry.name) + "\n";
  }
  std::wstring temporary = path + L".tmp";
  {
    UniqueFile file(CreateFileW(ExtendedLengthPath(temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !WriteAll(file.get(), text.data(), text.size())) {
      Log(Error, "cannot note the old version's leftovers: %u",
          static_cast<unsigned>(GetLastError()));
      // The temporary was opened without sharing, so its handle is closed before the delete is
      // tried.
      file.reset();
      DeleteFileRetrying(temporary);
      return;
    }
  }
  // A failed rename keeps the previous note and drops the temporary.
  if (!MoveFileRetrying(temporary, path, MOVEFILE_REPLACE_EXISTING)) DeleteFileRetrying(temporary);
}

// Removes each leftover the old version's folder holds; returns those that stay.
std::vector<Leftover> RemoveHeldOriginals(const std::wstring& install,
                                          const std::vector<Leftover>& candidates) {
  // The cap covers the whole loop, so all candidates together share the 5 s that
  // kTopRemovalBudgetMs allows.
  FileRetryBudgetCap cap(kTopRemovalBudgetMs);
  std::vector<Leftover> stayed;
  for (const Leftover& entry : candidates) {
    std::wstring top = install + entry.name;
    DWORD attributes = GetFileAttributesW(ExtendedLengthPath(top).c_str());
    // An entry already gone from the top is simply dropped: it neither stays nor goes back into
    // the note.
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    // Only what the old version's folder surely holds leaves the top.
    if (!PathExists(install + entry.baseVersion + L"\\" + entry.name)) continue;
    unsigned long error = RemoveEntry(top, IsFolderAttributes(attributes));
    if (error != 0) {
      Log(Error, "remove %S from upper folder failed: %d, left for a later run",
          entry.name.c_str(), static_cast<int>(error));
      stayed.push_back(entry);
    }
  }
  return stayed;
}

// Moves into `top` whatever of `saved` it lacks, descending into folders both
// hold. Returns how many entries had to stay in `saved`.
int MoveMissingBack(const std::wstring& saved, const std::wstring& top) {
  // Entries the top already has count as done; only failures and blocked folders count as stayed.
  // For example, saved "bin\" holding a.dll and b.dll, with top "bin\" holding a.dll: b.dll moves,
  // a.dll is left uncounted, and the result is 0.
  int stayed = 0;
  for (const FolderEntry& entry : EntriesOf(saved)) {
    std::wstring from = saved + entry.name;
    std::wstring to = top + entry.name;
    // Links in the saved folder are neither moved nor counted, so they go when MoveBack deletes
    // the folder.
    if (entry.IsLink()) continue;
    DWORD there = OwnAttributes(to);
    if (there != INVALID_FILE_ATTRIBUTES) {
      // Nothing is moved into what a link at the top points to.
      if (entry.IsRealFolder() && IsLinkAttributes(there)) {
        ++stayed;
      } else if (entry.IsRealFolder()) {
        stayed += MoveMissingBack(from + L"\\", to + L"\\");
      }
      continue;
    }
    // Without MOVEFILE_REPLACE_EXISTING this move never overwrites anything at the top. A failure
    // is logged and counted.
    if (!MoveFileRetrying(from, to, MOVEFILE_WRITE_THROUGH)) {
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
  // Only real folders are descended into, so a link is stamped once but never followed. The lower
  // halves are padded to 8 hex digits, so size 0x100000005 prints as "100000005".
  for (const FolderEntry& entry : EntriesOf(folder + relative)) {
    // The `keep` filter applies only at the top; every entry below an accepted folder is stamped.
    if (relative.empty() && !keep(entry.name, IsFolderAttributes(entry.attributes))) continue;
    wchar_t facts[128];
    swprintf(facts, 128, L"|%lx|%lx%08lx|%lx%08lx|%lx%08lx", entry.attributes,
             static_cast<unsigned long>(entry.size >> 32), static_cast<unsigned long>(entry.size),
             entry.written.dwHighDateTime,
             entry.written.dwLowDateTime, entry.created.dwHighDateTime,
             entry.created.dwLowDateTime);
    lines.push_back(relative + entry.name + facts);
    if (entry.IsRealFolder()) StampTree(folder, relative + entry.name + L"\\", keep, lines);
  }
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
  if (IsInstallScratchName(name) || IsRemovedFolderName(name)) return false;
  if (!folder) return true;
  return name[0] != L'.' && !StartsWithIgnoreCase(name, version) &&
         !StartsWithIgnoreCase(name, baseVersion);
}

bool OldVersionFolder::Assemble() {
  std::wstring partial = PartialFolder(folder);
  {
    // Runs beside the patches, whose patch.exe a killed run's folder may
    // share by a link: what stays is swept once they have ended.
    FileRetryBudgetCap briefly(kTopRemovalBudgetMs);
    // If this capped delete leaves part of an old partial folder behind, CreateDirectoryW below
    // finds the folder existing and Assemble returns false.
    DeleteFolderTree(partial + L"\\");
  }
  if (!CreateDirectoryW(ExtendedLengthPath(partial).c_str(), nullptr)) {
    Log(Error, "create directory %S failed: %d", partial.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  for (const FolderEntry& entry : EntriesOf(install)) {
    if (!BelongsToOldVersion(entry.name, IsFolderAttributes(entry.attributes), version, baseVersion)) {
      continue;
    }
    std::wstring failed;
    // The first failing entry removes the whole partial folder, so a partial folder only ever
    // stays complete or goes away.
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
  // With flags 0 the rename fails if the version folder already exists. The partial folder is then
  // deleted, so a later Build starts from nothing.
  if (!MoveFileRetrying(partial, folder, 0)) {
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

// Every candidate is tagged with this baseVersion. Names in `keep` are matched ignoring case.
void OldVersionFolder::RemoveOriginals(std::initializer_list<const wchar_t*> keep) {
  std::vector<Leftover> candidates;
  for (const FolderEntry& entry : EntriesOf(install)) {
    if (!BelongsToOldVersion(entry.name, IsFolderAttributes(entry.attributes), version, baseVersion)) {
      continue;
    }
    bool kept = false;
    for (const wchar_t* name : keep) kept = kept || EqualsIgnoreCase(entry.name, name);
    if (!kept) candidates.push_back({baseVersion, entry.name});
  }
  std::vector<Leftover> stayed = RemoveHeldOriginals(install, candidates);
  // When nothing stayed, the note is left untouched; its earlier entries wait for
  // RemoveOldVersionLeftovers.
  if (stayed.empty()) return;
  for (const Leftover& earlier : ReadLeftovers(install)) stayed.push_back(earlier);
  WriteLeftovers(install, stayed);
}

void RemoveOldVersionLeftovers(const std::wstring& install) {
  std::vector<Leftover> leftovers = ReadLeftovers(install);
  if (leftovers.empty()) {
    // A note that exists but yields no valid lines is deleted by writing the empty list.
    if (PathExists(install + kLeftoversName)) WriteLeftovers(install, leftovers);
    return;
  }
  // The note is rewritten with only what still stays. An empty result deletes it.
  WriteLeftovers(install, RemoveHeldOriginals(install, leftovers));
}

void OldVersionFolder::DiscardAssembly() { DeleteFolderTree(PartialFolder(folder) + L"\\"); }

void OldVersionFolder::MoveBack(const std::function<bool(const std::wstring&)>& noteAside,
                                const std::wstring& resumeFrom) {
  // The partial folder is removed first, so neither a partial assembly nor a finished folder
  // survives the roll back under a version name.
  DiscardAssembly();
  // `resumeFrom` is relative to install. If the named folder is gone, the version folder itself is
  // used instead.
  std::wstring saved = resumeFrom.empty() ? L"" : install + resumeFrom;
  if (saved.empty() || !IsFolder(saved)) {
    if (!Exists()) return;
    saved = folder;
    std::wstring aside = RemovedFolderPath(folder);
    // Something holding an old file keeps the folder's name; no use waiting long.
    FileRetryBudgetCap briefly(kTopRemovalBudgetMs);
    // The aside name is recorded, relative to install, before the rename happens. If recording or
    // renaming fails, the moves run from the folder under its own name.
    if (noteAside && noteAside(aside.substr(install.size())) && MoveFileRetrying(folder, aside, 0)) {
      saved = aside;
    }
  }
  int stayed = MoveMissingBack(saved + L"\\", install);
  // Everything was moved back or was already at the top, so the folder holds nothing the top
  // needs.
  if (stayed == 0) {
    DeleteFolderTree(saved + L"\\");
    return;
  }
  // What stayed is old files the top lacks: never left where a sweep takes it.
  if (saved != folder && !Exists() && MoveFileRetrying(saved, folder, 0)) saved = folder;
  Log(Error, "%d entries of the old version stayed in %S", stayed, saved.c_str());
}

OldVersionEarlyBuild::OldVersionEarlyBuild(bool flat, const std::wstring& install,
                                           const std::wstring& version,
                                           const std::wstring& baseVersion)
    : folder(install, version, baseVersion) {
  // The stamp is taken on the calling thread before the thread starts, so any change made during
  // Assemble shows up in Ready. If CreateThread fails, `thread` stays empty: Ready returns false
  // and the destructor does nothing.
  if (!flat || folder.Exists()) return;
  stampBefore = folder.Stamp();
  thread.reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
}

OldVersionEarlyBuild::~OldVersionEarlyBuild() {
  if (!thread) return;
  // The wait keeps Run from using `folder` or `assembled` after this object is destroyed.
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
  // A changed stamp discards the assembly and returns false, so the stale folder is never
  // published.
  if (folder.Stamp() == stampBefore) return true;
  Log(Error, "the old version changed while its folder was assembled; assembling it again");
  folder.DiscardAssembly();
  assembled = false;
  return false;
}

}  // namespace zemora
