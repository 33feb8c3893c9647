#include "incremental/new_version_place.h"

#include <windows.h>

#include <vector>

#include "base/file_facts.h"
#include "base/file_retry.h"
#include "base/handles.h"
#include "base/long_path.h"
#include "base/text.h"
#include "incremental/file_tree.h"
#include "incremental/file_retry_log.h"
#include "incremental/folder_ops.h"
#include "incremental/old_version_folder.h"
#include "install/install_info.h"
#include "install/registration.h"
#include "log/log.h"
#include "shared/global_api.h"

namespace zemora {

namespace {

const wchar_t kMain[] = L"zemora.exe";
const wchar_t kMainAlternate[] = L"zemora_new.exe";
const wchar_t kUninstaller[] = L"Uninst.exe";
// The old main program, kept until the new one is surely in service.
const wchar_t kMainPrevious[] = L"zemora.exe.previous";
const wchar_t kTemporarySuffix[] = L".tmp";
// Longer than a scanner holds a fresh file.
const DWORD kRunningProbeMs = 3000;

bool SameContent(const std::wstring& a, const std::wstring& b) {
  if (!IsFile(a) || !IsFile(b)) return false;
  std::wstring first = CMD5Checksum::GetMD5(ExtendedLengthPath(a));
  return !first.empty() && EqualsIgnoreCase(first, CMD5Checksum::GetMD5(ExtendedLengthPath(b)));
}

// Copies `source` beside `target` under a temporary name, writes it to disk
// and renames it over `target` in one step; a running (unwritable) target is
// refused before anything replaces it. 0 or the system error.
unsigned long ReplaceFile(const std::wstring& source, const std::wstring& target) {
  std::wstring temporary = target + kTemporarySuffix;
  unsigned long error = 0;
  if (!CopyFileRetrying(source, temporary)) error = GetLastError();
  if (error == 0) error = FlushFile(temporary);
  if (error == 0 && IsFile(target)) {
    // A scanner lets go within moments; a running program does not, and the
    // update then goes on without waiting out the whole retry budget.
    FileRetryBudgetCap briefly(kRunningProbeMs);
    UniqueFile probe;
    RetryFileCall("open", target, false, [&] {
      probe.reset(CreateFileW(ExtendedLengthPath(target).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      return probe.valid() ? TRUE : FALSE;
    });
    if (!probe) error = GetLastError();
  }
  if (error == 0 &&
      !MoveFileRetrying(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
  }
  if (error != 0) DeleteFileRetrying(temporary);
  return error;
}

class Placement {
 public:
  Placement(const std::wstring& install, const InstallJournal& journal, bool oldFolderAssembled)
      : install(install),
        oldFolderAssembled(oldFolderAssembled),
        journal(journal),
        newFolder(install + journal.version + L"\\"),
        oldFolder(install, journal.version, journal.baseVersion) {}

  bool Run() {
    if (journal.flat && !oldFolder.Exists() &&
        !(oldFolderAssembled ? oldFolder.Publish() : oldFolder.Build())) {
      return RollBack();
    }
    std::wstring main = install + kMain;
    std::wstring previous = install + kMainPrevious;
    if (IsFile(main) && !IsFile(previous)) {
      std::wstring failed;
      LinkOrCopyTree(main, previous, failed);
    }
    std::wstring newMain = newFolder + kMain;
    if (!SameContent(newMain, main) && !SameContent(newMain, install + kMainAlternate)) {
      unsigned long error = ReplaceFile(newMain, main);
      if (error != 0) {
        Log(Error, "copy %S to upper folder failed: %d", kMain, static_cast<int>(error));
        if (!IsFile(main)) return RollBack();
        error = ReplaceFile(newMain, install + kMainAlternate);
        if (error != 0) {
          Log(Error, "copy %S to upper folder failed: %d", kMainAlternate, static_cast<int>(error));
          return RollBack();
        }
      }
    }
    if (!SameContent(newFolder + kUninstaller, install + kUninstaller)) {
      unsigned long error = ReplaceFile(newFolder + kUninstaller, install + kUninstaller);
      if (error != 0) {
        Log(Error, "copy %S to upper folder failed: %d", kUninstaller, static_cast<int>(error));
        return RollBack();
      }
    }
    if (journal.flat) {
      // An older successor of the main program goes with the old version.
      bool successor = SameContent(newMain, install + kMainAlternate);
      oldFolder.RemoveOriginals({kMain, kUninstaller, successor ? kMainAlternate : kMain});
    }
    DeleteFileRetrying(previous);
    return true;
  }

  // Judged from the disk, not from this run's steps: a killed run may have
  // replaced the main program already, or begun this roll back.
  bool RollBack() {
    std::wstring main = install + kMain;
    std::wstring previous = install + kMainPrevious;
    if (IsFile(previous) && !SameContent(previous, main)) {
      MoveFileRetrying(previous, main, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    std::wstring alternate = install + kMainAlternate;
    if (SameContent(newFolder + kMain, alternate)) DeleteFileRetrying(alternate);
    DeleteFileRetrying(previous);
    if (journal.flat) {
      oldFolder.MoveBack(
          [this](const std::wstring& aside) {
            // Named before it exists: a killed roll back goes on from it.
            InstallJournal noted = journal;
            noted.oldAside = aside;
            return WriteInstallJournal(install, noted) == 0;
          },
          journal.oldAside);
    }
    DeleteFolderTree(newFolder);
    if (IsFolder(newFolder)) {
      // Without its journal a version folder passes for a finished install.
      Log(Error, "%S could not be set aside; the journal stays for the next run", newFolder.c_str());
      return false;
    }
    ClearInstallJournal(install);
    return false;
  }

 private:

  const std::wstring install;
  const bool oldFolderAssembled;
  const InstallJournal journal;
  const std::wstring newFolder;
  OldVersionFolder oldFolder;
};

}  // namespace

std::wstring PartialFolder(const std::wstring& folder) {
  std::wstring base = folder;
  bool slash = !base.empty() && base.back() == L'\\';
  if (slash) base.pop_back();
  return base + L".partial" + (slash ? L"\\" : L"");
}

bool IsInstallScratchName(const std::wstring& name) {
  const std::wstring journal = kJournalName;
  for (const std::wstring& scratch :
       {journal, journal + kTemporarySuffix, std::wstring(kMainPrevious),
        std::wstring(kLeftoversName), std::wstring(kLeftoversName) + kTemporarySuffix,
        std::wstring(kMain) + kTemporarySuffix, std::wstring(kMainAlternate) + kTemporarySuffix,
        std::wstring(kUninstaller) + kTemporarySuffix}) {
    if (EqualsIgnoreCase(name, scratch)) return true;
  }
  return false;
}

namespace {

// A roll back's set-aside folder, which holds old files the top may lack.
std::wstring NotedAside(const std::wstring& install) {
  InstallJournal journal;
  return ReadInstallJournal(install, journal) ? journal.oldAside : L"";
}

}  // namespace

void RemoveInstallLeftovers(const std::wstring& install, const std::wstring& version,
                            const std::wstring& baseVersion) {
  DeleteFolderTree(PartialFolder(install + version + L"\\"));
  DeleteFolderTree(PartialFolder(install + baseVersion + L"\\"));
  for (const wchar_t* name : {kMain, kMainAlternate, kUninstaller}) {
    DeleteFileRetrying(install + name + kTemporarySuffix);
  }
  DeleteFileRetrying(install + kMainPrevious);
  DeleteFileRetrying(install + kJournalName + kTemporarySuffix);
  SweepRemovedFolders(install, NotedAside(install));
}

bool PlaceNewVersion(const std::wstring& install, const InstallJournal& journal,
                     bool oldFolderAssembled) {
  return Placement(install, journal, oldFolderAssembled).Run();
}

void CompleteInterruptedInstall(const std::wstring& install) {
  LogFileRetries();
  SweepRemovedFolders(install, NotedAside(install));
  RemoveOldVersionLeftovers(install);
  InstallJournal journal;
  if (!ReadInstallJournal(install, journal)) {
    if (IsFile(install + kJournalName)) {
      Log(Error, "unreadable install journal %S%S removed", install.c_str(), kJournalName);
      ClearInstallJournal(install);
    }
    return;
  }
  if (!journal.oldAside.empty()) {
    Log(Error, "finishing the roll back of %S from %S", journal.version.c_str(),
        journal.oldAside.c_str());
    Placement(install, journal, false).RollBack();
    return;
  }
  Log(Error, "finishing the interrupted install of %S", journal.version.c_str());
  if (!IsFolder(install + journal.version)) {
    // Cut short before its folder was complete: the old version is whole.
    Log(Error, "new version folder %S%S is not there, install abandoned", install.c_str(),
        journal.version.c_str());
    DeleteFolderTree(PartialFolder(install + journal.version + L"\\"));
    DeleteFolderTree(PartialFolder(install + journal.baseVersion + L"\\"));
    ClearInstallJournal(install);
    return;
  }
  if (!PlaceNewVersion(install, journal)) return;
  RegisterInstallation(InstallInfo(install, L""), journal.version, journal.channel);
  ClearInstallJournal(install);
}

}  // namespace zemora
