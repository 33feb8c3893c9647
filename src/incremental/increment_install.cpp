/*
 * Runs one incremental install from a patch package and reports its result. InstallPatchPackage
 * runs an IncrementalInstaller and then always has it clean up according to the result code.
 * DoIncrementInstall adds timing, the reported code and the bookkeeping of a success. Run first
 * settles any interrupted install, opens the package and starts a PayloadUnpack, which Install
 * waits on midway and Run waits on again at the end. Install checks the version and the base,
 * copies the base into staging, applies the file operations, then moves and places the new
 * version, writing the journal between those two steps.
 */
#include "incremental/increment_install.h"

#include <windows.h>

#include <algorithm>

#include "base/file_facts.h"
#include "base/file_retry.h"
#include "base/long_path.h"
#include "base/text.h"
#include "incremental/early_flush.h"
#include "incremental/file_op_workers.h"
#include "incremental/folder_listing.h"
#include "incremental/folder_ops.h"
#include "incremental/install_folders.h"
#include "incremental/install_journal.h"
#include "incremental/new_version_move.h"
#include "incremental/new_version_place.h"
#include "incremental/old_version_folder.h"
#include "incremental/patch_tool.h"
#include "incremental/payload_unpack.h"
#include "incremental/updater_folder.h"
#include "incremental/worker_count.h"
#include "install/registration.h"
#include "log/log.h"
#include "shared/global_api.h"
#include "trust/accepted_release.h"
#include "trust/trust_state.h"
#include "trust/version.h"

namespace zemora {

namespace {

class IncrementalInstaller {
 public:
  explicit IncrementalInstaller(PatchPackage& package) : package(package) {}

  int Run() {
    // A killed run's install is finished (or undone) before anything is read.
    CompleteInterruptedInstall(package.installFolder);
    stepStart = GetTickCount();
    if (!OpenPatchPackage(package)) return kIncrementBadPackage;
    StepDone("open package");
    // A payload that cannot be unpacked outranks what else went wrong, as it
    // did when it was unpacked first.
    PayloadUnpack payload(package);
    int result = Install(payload);
    // A failed unpack replaces whatever Install returned, success included, with
    // kIncrementBadPackage.
    return payload.Wait() ? result : kIncrementBadPackage;
  }

  // On the way out of a failed install: what it created goes.
  void CleanUp(int result) {
    // Only results at or numerically past kIncrementCopyBaseFailed remove the new version and its
    // partial folder, and never the two updater results.
    if (result >= kIncrementCopyBaseFailed && result != kIncrementUpdaterReplaced &&
        result != kIncrementUpdaterReplaceFailed) {
      DeleteFolderTree(folders.newVersion);
      DeleteFolderTree(PartialFolder(folders.newVersion));
    }
    package.file.reset();
    // After an updater result the work folder holds what PrepareUpdaterFolder prepared, so it
    // stays; every other result deletes it.
    if (result != kIncrementUpdaterReplaced && result != kIncrementUpdaterReplaceFailed) {
      DeleteFolderTree(package.workFolder);
    }
  }

 private:
  int Install(PayloadUnpack& payload) {
    const SetupManifest& manifest = package.manifest;
    if (IsUnpermittedDowngrade(manifest)) {
      Log(Error, "package refused: version %S is below its base %S", manifest.version.c_str(),
          manifest.baseVersion.c_str());
      return kIncrementBadPackage;
    }
    folders = PlanInstallFolders(package.installFolder, package.workFolder, manifest);
    // An already placed version returns kIncrementInstalled, which DoIncrementInstall reports as 0
    // and registers again.
    if (NewVersionInService(folders)) {
      Log(Error, "version %S is already installed", manifest.version.c_str());
      return kIncrementInstalled;
    }

    // kIncrementInstalled from VerifyBase means go on; a mismatch, a bad package or either updater
    // result ends the install here.
    int verified = VerifyBase(payload);
    if (verified != kIncrementInstalled) return verified;
    StepDone("verify base");

    // What a killed run left must not be copied into the new version.
    RemoveInstallLeftovers(folders.install, manifest.version, manifest.baseVersion);
    DeleteFolderTree(folders.newVersion);
    std::vector<TreeFile> baseFiles;
    if (!CopyBase(baseFiles)) {
      Log(Error, "copy base files failed");
      return kIncrementCopyBaseFailed;
    }
    StepDone("copy base");
    // The base copy overlaps the unpack; past this point a failed unpack ends the install as a bad
    // package.
    if (!payload.Wait()) return kIncrementBadPackage;
    StepDone("unpack payload");
    std::wstring patchTool = FindPatchTool(folders.base, folders.patchSource);
    if (patchTool.empty()) return kIncrementNoPatchTool;
    switch (PreparePatchTool(patchTool, folders.base)) {
      case PatchToolPrepared::Ready: break;
      case PatchToolPrepared::ZlibCopyFailed: return kIncrementZlibCopyFailed;
      case PatchToolPrepared::RuntimeCopyFailed: return kIncrementRuntimeCopyFailed;
    }
    // Sampled before the early flush adds its own load to the machine.
    int extraWorkers = SuitableWorkerCount();
    // Finished only after the file operations; the list of files it flushed then goes to
    // MoveNewVersion.
    EarlyFlush baseCopyFlush(folders.staging, baseFiles, manifest.fileOps);
    OldVersionEarlyBuild oldFolder(folders.flat, folders.install, manifest.version,
                                   manifest.baseVersion);
    FileOpFolders fileOpFolders{folders.base, folders.staging, folders.patchSource, patchTool};
    if (!ApplyAllFileOps(manifest.fileOps, fileOpFolders, extraWorkers, nextFileOp)) {
      return kIncrementFileOpFailed;
    }
    baseCopyFlush.Finish();
    StepDone("file operations");
    // Cleared once more right before the move, so no folder under the new version's name is in its
    // way.
    DeleteFolderTree(folders.newVersion);
    unsigned long error = 0;
    // The journal comes before the new folder's name, so a version folder
    // without a journal is always a finished install.
    if (!MoveNewVersion(folders.staging, folders.newVersion, manifest.fileOps,
                        folders.patchSource, baseCopyFlush.FlushedFiles(),
                        [&] { return WriteInstallJournal(folders.install, Journal()); }, error)) {
      // The callback may already have written the journal; clearing it keeps the next run from
      // finishing a version that never arrived.
      ClearInstallJournal(folders.install);
      Log(Error, "move folder from %S to %S failed: %u", folders.staging.c_str(),
          folders.install.c_str(), static_cast<unsigned>(error));
      return kIncrementMoveNewVersionFailed;
    }
    StepDone("move new version");
    // From here on the journal lets the next run finish what this one began.
    if (!PlaceNewVersion(folders.install, Journal(), oldFolder.Ready())) {
      return kIncrementPlaceExecutablesFailed;
    }
    StepDone("place new version");
    return kIncrementInstalled;
  }

  // Going down a version takes a signed statement that allows it for exactly
  // this version.
  static bool IsUnpermittedDowngrade(const SetupManifest& manifest) {
    Version version;
    Version base;
    if (!ParseVersion(manifest.version, version) || !ParseVersion(manifest.baseVersion, base)) {
      // Versions that do not parse are not refused here.
      return false;
    }
    // Example: version 1.2 on base 1.3 compares below its base and passes only with an accepted
    // release allowing 1.2.
    return CompareVersions(version, base) < 0 && !AcceptedReleaseAllowsDowngradeTo(version);
  }

  // Each step's time in the log: where a slow install spends it.
  void StepDone(const char* step) {
    DWORD now = GetTickCount();
    // Unsigned subtraction keeps the interval correct across the tick counter's wrap.
    Log(Error, "install step %s: %lu ms", step, static_cast<unsigned long>(now - stepStart));
    stepStart = now;
  }

  // Built afresh each call from the manifest and the planned folders, so the journal written and
  // the one given to PlaceNewVersion match.
  InstallJournal Journal() const {
    const SetupManifest& manifest = package.manifest;
    InstallJournal journal;
    journal.version = manifest.version;
    journal.baseVersion = manifest.baseVersion;
    journal.channel = manifest.channel;
    journal.flat = folders.flat;
    return journal;
  }

  bool CopyBase(std::vector<TreeFile>& files) {
    // Links (anywhere in the tree) and what a removal left behind are no
    // part of the new version: the shell would copy what a link points to.
    std::vector<std::wstring> leaveOut;
    if (!ListTreeFiles(folders.base, files, nullptr, &leaveOut)) {
      Log(Error, "cannot list %S: %u", folders.base.c_str(), static_cast<unsigned>(GetLastError()));
      return false;
    }
    std::vector<FolderEntry> top;
    DWORD listingError = 0;
    if (ListFolder(folders.base + L"*", top, listingError)) {
      for (const FolderEntry& entry : top) {
        if (IsRemovedFolderName(entry.name)) leaveOut.push_back(entry.name);
      }
    }
    // Files below a set-aside folder are not copied, so they leave the expected list, or the
    // arrival check would find them missing. The first path segment decides:
    // ~zemora-removed.a.b.c\x.dll is dropped, and a top-level file with no backslash is judged by
    // its whole name.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const TreeFile& file) {
                                 return IsRemovedFolderName(file.path.substr(0, file.path.find(L'\\')));
                               }),
                files.end());
    unsigned long error = 0;
    if (!ShellCopyContents(folders.base, folders.staging, leaveOut)) return false;
    // The shell copy's success is not trusted; what reached staging is checked against the base's
    // listing.
    return CheckTreeArrived(folders.base, folders.staging, files, false, error);
  }

  int VerifyBase(PayloadUnpack& payload) {
    const SetupManifest& manifest = package.manifest;
    for (const FileOp& op : manifest.fileOps) {
      if (op.type != FileOpType::Update) continue;
      // A renamed file is checked under its old path in the base, any other under its own.
      std::wstring oldFile = folders.base + (op.oldPath.empty() ? op.path : op.oldPath);
      if (!EqualsIgnoreCase(CMD5Checksum::GetMD5(ExtendedLengthPath(oldFile)), op.oldChecksum)) {
        Log(Error, "base version file checksum not match: %S", oldFile.c_str());
        return kIncrementBaseMismatch;
      }
      // If the patch updates Update.exe and the running program differs from the new one, the
      // unpack is awaited and the updater folder prepared, and the remaining operations go
      // unchecked.
      if (EqualsIgnoreCase(op.path, L"Update.exe") &&
          !EqualsIgnoreCase(CMD5Checksum::GetMD5(ExtendedLengthPath(RunningProgramPath())),
                            op.newChecksum)) {
        if (!payload.Wait()) return kIncrementBadPackage;
        return PrepareUpdaterFolder(manifest.fileOps, folders.base, folders.work,
                                    folders.patchSource)
                   ? kIncrementUpdaterReplaced
                   : kIncrementUpdaterReplaceFailed;
      }
    }
    return kIncrementInstalled;
  }

  // Borrowed: the package must outlive the installer, and CleanUp resets its file.
  PatchPackage& package;
  InstallFolders folders;
  DWORD stepStart = 0;
};

}  // namespace

int InstallPatchPackage(PatchPackage& package) {
  IncrementalInstaller installer(package);
  int result = installer.Run();
  installer.CleanUp(result);
  return result;
}

int DoIncrementInstall(const std::wstring& path, const InstallInfo& info) {
  DWORD start = GetTickCount();
  PatchPackage package(path, CFileOperation::MakeWorkPath(L"Update\\Zemora\\"), info.installDir);
  int result = InstallPatchPackage(package);
  // Success reports 0; every other result is reported shifted by 12.
  int reported = result == kIncrementInstalled ? 0 : result + 12;
  DWORD elapsed = GetTickCount() - start;
  Log(Error, "DoIncrementInstall result: %d, cost time: %d", reported,
      static_cast<int>(elapsed / 1000));
  if (reported == 0) {
    // Only a reported 0 registers, remembers the version and clears the journal, which goes after
    // registration.
    RegisterInstallation(info, package.manifest.version, package.manifest.channel);
    Version installed;
    // A version that cannot be remembered is only logged; the install still reports success.
    if (ParseVersion(package.manifest.version, installed) && !RememberInstalledVersion(installed)) {
      Log(Error, "cannot remember the installed version");
    }
    ClearInstallJournal(package.installFolder);
    // The patches have ended: what their programs held may go now.
    SweepRemovedFolders(package.installFolder);
    RemoveOldVersionLeftovers(package.installFolder);
  }
  return reported;
}

}  // namespace zemora
