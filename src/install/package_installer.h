// The install dispatch as the update run drives it. Tests give doubles.
#pragma once

#include <string>

#include "install/install_info.h"

namespace zemora {

class IPackageInstaller {
 public:
  virtual ~IPackageInstaller() = default;
  // 0 installed, 21 a new updater must be started, other values failures.
  virtual int InstallPackage(const std::wstring& path, const InstallInfo& info) = 0;
  // The kind test and the install proper, without the two checks.
  virtual int InstallAppPackage(const std::wstring& path, const InstallInfo& info) = 0;
  // Finishes an install that a killed run left half done; nothing otherwise.
  virtual void CompleteInterruptedInstall(const InstallInfo&) {}
};

}  // namespace zemora
