/*
 * Works out where one incremental install reads and writes, and tells whether a version's install
 * is already finished. PlanInstallFolders removes an empty base-version folder before it picks the
 * base, so that an interrupted reshape falls back to the install folder. NewVersionInService
 * compares the new folder's main program with the program at the top by MD5.
 */
#include "incremental/install_folders.h"

#include <windows.h>

#include "base/file_facts.h"
#include "base/long_path.h"
#include "base/text.h"
#include "log/log.h"
#include "shared/global_api.h"

namespace zemora {

namespace {

bool SameFile(const std::wstring& a, const std::wstring& b) {
  if (!IsFile(b)) return false;
  // An empty checksum means the file could not be read, and it never counts as a match, not even
  // against another unreadable file.
  std::wstring md5 = CMD5Checksum::GetMD5(ExtendedLengthPath(a));
  return !md5.empty() && EqualsIgnoreCase(md5, CMD5Checksum::GetMD5(ExtendedLengthPath(b)));
}

}  // namespace

InstallFolders PlanInstallFolders(const std::wstring& install, const std::wstring& work,
                                  const SetupManifest& manifest) {
  InstallFolders folders;
  folders.install = install;
  folders.work = work;
  folders.baseVersion = folders.install + manifest.baseVersion + L"\\";
  // An empty base-version folder is what an older updater's interrupted
  // reshaping left; the old version still lies at the top. Only an empty
  // folder can be removed this way.
  if (RemoveDirectoryW(ExtendedLengthPath(folders.baseVersion).c_str())) {
    Log(Error, "empty folder %S removed", folders.baseVersion.c_str());
  }
  // The base is the base-version folder when it exists, and otherwise the install folder itself.
  folders.base = IsFolder(folders.baseVersion) ? folders.baseVersion : folders.install;
  folders.patchSource = folders.work + manifest.installSourcePrefix + L"\\";
  folders.newVersion = folders.install + manifest.version + L"\\";
  folders.staging = folders.work + manifest.version + L"\\";
  folders.flat = folders.newVersion.compare(0, folders.base.size(), folders.base) == 0;
  return folders;
}

bool NewVersionInService(const InstallFolders& folders) {
  std::wstring newMain = folders.newVersion + L"zemora.exe";
  return IsFolder(folders.newVersion) && (SameFile(newMain, folders.install + L"zemora.exe") ||
                                          SameFile(newMain, folders.install + L"zemora_new.exe"));
}

}  // namespace zemora
