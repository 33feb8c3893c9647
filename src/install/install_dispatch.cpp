/*
 * Checks that an installation and a package exist, then reads the package's first four bytes: a
 * Windows program runs as a silent full installer, and anything else goes to the incremental
 * handler the caller supplies. The results are result codes, and the handler's result is passed
 * through unchanged.
 */
#include "install/install_dispatch.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstring>

#include "base/handles.h"
#include "base/long_path.h"
#include "base/process.h"
#include "base/result_codes.h"
#include "log/log.h"

namespace zemora {

namespace {

// Read as a little-endian u32, the bytes 4D 5A 90 00 give this value.
const uint32_t kProgramSignature = 0x00905A4D;  // "MZ", 0x90, 0x00

int RunFullInstaller(const std::wstring& path) {
  std::wstring commandLine = FullInstallerCommandLine(path);
  unsigned long exitCode = 0, startError = 0;
  // Failing to start and exiting with a non-zero code both give kInstallerFailed.
  if (!RunHiddenAndWait(commandLine, exitCode, startError)) {
    Log(Error, "run install package failed: %d", static_cast<int>(startError));
    return result::kInstallerFailed;
  }
  Log(Error, "zemora install package run return: %d", static_cast<int>(exitCode));
  return exitCode == 0 ? result::kSuccess : result::kInstallerFailed;
}

}  // namespace

std::wstring FullInstallerCommandLine(const std::wstring& path) {
  return L"\"" + path + L"\" /silent ##silence=1&runwhensilent=0";
}

int CheckInstallInputs(const std::wstring& path, const InstallInfo& info) {
  if (info.installDir.empty() || !PathFileExistsW(info.installDir.c_str())) {
    Log(Error, "Zemora install path not found");
    return result::kInstallDirMissing;
  }
  if (!PathFileExistsW(path.c_str())) {
    Log(Error, "update package %S not found", path.c_str());
    return result::kPackageMissing;
  }
  return result::kSuccess;
}

int InstallPackage(const std::wstring& path, const InstallInfo& info,
                   const IncrementalInstall& incremental) {
  int checked = CheckInstallInputs(path, info);
  if (checked != result::kSuccess) return checked;
  return InstallAppPackage(path, info, incremental);
}

int InstallAppPackage(const std::wstring& path, const InstallInfo& info,
                      const IncrementalInstall& incremental) {
  uint8_t head[4] = {};
  {
    UniqueFile file(CreateFileW(ExtendedLengthPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      Log(Error, "open file %S error: %d", path.c_str(), static_cast<int>(GetLastError()));
      return result::kPackageUnreadable;
    }
    DWORD size = GetFileSize(file.get(), nullptr);
    // A 2- or 3-byte file leaves the rest of head zero, so it never matches the signature and goes
    // to the incremental handler.
    if (size < 2) {
      Log(Error, "engine file size less than 2: %d", static_cast<int>(size));
      return result::kPackageUnreadable;
    }
    DWORD read = 0;
    ReadFile(file.get(), head, 4, &read, nullptr);
  }
  uint32_t kind = 0;
  std::memcpy(&kind, head, 4);
  // Anything other than the program signature, a file that is no package included, is handed to
  // the incremental handler.
  if (kind != kProgramSignature) return incremental(path, info);
  return RunFullInstaller(path);
}

}  // namespace zemora
