/*
 * Runs UnpackPayload on a thread that the constructor starts, or inline when no thread starts.
 * Wait joins the thread once and returns the stored result.
 */
#include "incremental/payload_unpack.h"

namespace zemora {

PayloadUnpack::PayloadUnpack(PatchPackage& package) : package(package) {
  thread.reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
  if (!thread) unpacked = UnpackPayload(package);
}

bool PayloadUnpack::Wait() {
  if (thread) {
    WaitForSingleObject(thread.get(), INFINITE);
    thread.reset();
  }
  return unpacked;
}

DWORD WINAPI PayloadUnpack::Run(void* self) {
  PayloadUnpack& unpack = *static_cast<PayloadUnpack*>(self);
  unpack.unpacked = UnpackPayload(unpack.package);
  return 0;
}

}  // namespace zemora
