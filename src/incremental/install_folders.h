// Where one incremental install reads and writes, worked out once from the
// install and work folders and the package's manifest.
#pragma once

#include <string>

#include "incremental/manifest.h"

namespace zemora {

// All folders end with a backslash.
struct InstallFolders {
  std::wstring install, work, base, newVersion, staging, patchSource, baseVersion;
  // The new version's folder lies inside the base, which is the install
  // folder itself: the old version still occupies the top.
  bool flat = false;
};

// The folders for installing `manifest` into `install` with `work` as the
// scratch folder. Removes an empty base-version folder first.
InstallFolders PlanInstallFolders(const std::wstring& install, const std::wstring& work,
                                  const SetupManifest& manifest);

// A finished install of this version: its folder and its main program (or
// the successor beside a running one) at the top.
bool NewVersionInService(const InstallFolders& folders);

}  // namespace zemora
