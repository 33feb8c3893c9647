// The update check as the update run drives it: the download agent with the
// update info it holds. Tests give doubles.
#pragma once

#include <cstdint>
#include <string>

namespace zemora {

class IUpdateCheck {
 public:
  virtual ~IUpdateCheck() = default;
  // 0, or 3, 4 or 6 on failure. Reports every step through IRunContext::Notify.
  virtual int CheckUpdate() = 0;
  virtual bool EngineAvailable() const = 0;
  virtual bool AppAvailable() const = 0;
  virtual bool UseFullPackage() const = 0;
  virtual int32_t VersionCode() const = 0;
  // Path of the verified application package.
  virtual std::wstring AppFile() const = 0;
  // The statistics report code of a refused release statement (3040..3046),
  // else 0.
  virtual int TrustRefusal() const { return 0; }
  // Writes the update-info text to `path`; non-zero on success.
  virtual int WriteUpdateInfoFile(const std::wstring& path) = 0;
};

}  // namespace zemora
