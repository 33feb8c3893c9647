// The status server's way to its host. The teardown cuts it, so that a status
// thread that outlives its owner never calls a host that may be gone; a call
// under way is waited for, which stays short since the host only reads and
// stores values.
#pragma once

#include <cstdint>
#include <string>

#include "base/handles.h"
#include "status/status_interfaces.h"

namespace zemora {

class StatusHostLink {
 public:
  explicit StatusHostLink(IStatusHost& host) : host(&host) {}
  StatusHostLink(const StatusHostLink&) = delete;
  StatusHostLink& operator=(const StatusHostLink&) = delete;

  // No call reaches the host after this returns.
  void Detach() {
    ScopedLock hold(lock);
    host = nullptr;
  }
  // Empty once detached.
  std::wstring PipeNameOption() const {
    ScopedLock hold(lock);
    return host ? host->PipeNameOption() : std::wstring();
  }
  // The engine's or the application's track state; false once detached.
  bool State(bool engine, int32_t* state) {
    ScopedLock hold(lock);
    if (!host) return false;
    *state = engine ? host->EngineState() : host->AppState();
    return true;
  }
  void StoreResultCode(int32_t code) {
    ScopedLock hold(lock);
    if (host) host->StoreResultCode(code);
  }

 private:
  mutable CriticalSection lock;
  IStatusHost* host;
};

}  // namespace zemora
