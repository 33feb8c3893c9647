// Who may use the status pipe: the security descriptor that admits only the
// user running the updater and SYSTEM, and the check that an instance just
// created is the pipe's only one, i.e. that nobody else made the name first.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace zemora {

class OwnerOnlyPipeSecurity {
 public:
  // Builds the descriptor; Attributes() is null when that failed.
  OwnerOnlyPipeSecurity();
  OwnerOnlyPipeSecurity(const OwnerOnlyPipeSecurity&) = delete;
  OwnerOnlyPipeSecurity& operator=(const OwnerOnlyPipeSecurity&) = delete;

  SECURITY_ATTRIBUTES* Attributes() { return ready ? &attributes : nullptr; }

 private:
  std::vector<uint8_t> userSid;
  std::vector<uint8_t> systemSid;
  std::vector<uint8_t> acl;
  SECURITY_DESCRIPTOR descriptor = {};
  SECURITY_ATTRIBUTES attributes = {};
  bool ready = false;
};

// True when `pipe`, a server end created with at most one instance, is the
// only instance of its name: no other process created the name first and
// keeps an instance of its own.
bool IsSoleInstance(HANDLE pipe);

}  // namespace zemora
