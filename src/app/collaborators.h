// The parts the update run drives, made in the order the run is built. Each
// interface lives beside what implements it; tests give a factory of doubles.
#pragma once

#include <memory>
#include <string>

#include "install/install_info.h"
#include "install/package_installer.h"
#include "status/status_interfaces.h"
#include "update/run_context.h"
#include "update/update_check.h"

namespace zemora {

class ICollaboratorFactory {
 public:
  virtual ~ICollaboratorFactory() = default;
  virtual std::unique_ptr<IStatusChannel> MakeStatusChannel(IStatusHost& host) = 0;
  virtual std::unique_ptr<IUpdateCheck> MakeUpdateCheck(IRunContext& run) = 0;
  virtual InstallInfo MakeInstallInfo() = 0;
  virtual std::unique_ptr<IPackageInstaller> MakeInstaller() = 0;
  // Starts `program` with `parameters` through the shell verb "open" in a
  // hidden window; false with the system error code when it did not start.
  virtual bool StartUpdater(const std::wstring& program, const std::wstring& parameters,
                            unsigned long* error) = 0;
};

// The shipped implementations (see production_collaborators.cpp).
ICollaboratorFactory& ProductionCollaborators();

}  // namespace zemora
