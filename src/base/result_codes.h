// The result codes the updater ends with, shared by every subsystem that can
// decide one. Callers and the parent application rely on each value.
#pragma once

namespace zemora {

namespace result {
constexpr int kSuccess = 0;
constexpr int kPipeCreateFailed = 2;
constexpr int kQueryFailed = 3;
constexpr int kUpdateInfoUnusable = 4;
constexpr int kDownloadFailed = 6;
constexpr int kPackageMissing = 7;
constexpr int kInstallDirMissing = 9;
constexpr int kInstallerFailed = 11;
constexpr int kBadParent = 12;
constexpr int kPackageUnreadable = 13;
constexpr int kRelaunchNeeded = 21;
// The install folder cannot be written (Program Files without elevation):
// nothing is downloaded that could not be installed.
constexpr int kInstallDirNotWritable = 30;
}  // namespace result

}  // namespace zemora
