// Unpacks an opened package's payload on a thread of its own, while the
// install verifies and copies the base: the two need different resources.
#pragma once

#include <windows.h>

#include "base/handles.h"
#include "incremental/patch_package.h"

namespace zemora {

class PayloadUnpack {
 public:
  // Starts the unpacking; without a thread it is done at once.
  explicit PayloadUnpack(PatchPackage& package);
  // Waits: the package and its work folder outlive the thread.
  ~PayloadUnpack() { Wait(); }
  PayloadUnpack(const PayloadUnpack&) = delete;
  PayloadUnpack& operator=(const PayloadUnpack&) = delete;

  // Waits for the unpacking; true when the payload is in the work folder.
  bool Wait();

 private:
  static DWORD WINAPI Run(void* self);

  PatchPackage& package;
  bool unpacked = false;
  UniqueHandle thread;
};

}  // namespace zemora
