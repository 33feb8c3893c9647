// What the update run offers to the code that works for it: the options, the
// update path and the status dispatch.
#pragma once

#include <cstdint>
#include <string>

namespace zemora {

class IRunContext {
 public:
  virtual ~IRunContext() = default;
  virtual std::wstring GetOption(const std::wstring& name) const = 0;
  virtual std::wstring UpdatePath() const = 0;
  virtual bool UpdateInfoGiven() const = 0;
  virtual void Notify(int32_t code, int32_t parameter) = 0;
  // False (logged) when the install folder exists and refuses a new file:
  // nothing is then fetched that could not be installed.
  virtual bool InstallFolderWritable() const { return true; }
};

}  // namespace zemora
