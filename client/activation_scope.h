// Makes the manifest that this module carries as resource 2 (what a DLL
// embeds) the active one while the scope lives, so that its windows get the
// common controls it names. In a program whose manifest is its first
// resource, there is nothing to activate and the scope does nothing.
#pragma once

#include <windows.h>

namespace statusclient {

class ActivationScope {
 public:
  ActivationScope() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&Anchor), &self)) {
      return;
    }
    ACTCTXW request = {};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.hModule = self;
    request.lpResourceName = MAKEINTRESOURCEW(2);
    context = CreateActCtxW(&request);
    if (context != INVALID_HANDLE_VALUE && !ActivateActCtx(context, &cookie)) {
      ReleaseActCtx(context);
      context = INVALID_HANDLE_VALUE;
    }
  }
  ~ActivationScope() {
    if (context == INVALID_HANDLE_VALUE) return;
    DeactivateActCtx(0, cookie);
    ReleaseActCtx(context);
  }
  ActivationScope(const ActivationScope&) = delete;
  ActivationScope& operator=(const ActivationScope&) = delete;

 private:
  static void Anchor() {}
  HANDLE context = INVALID_HANDLE_VALUE;
  ULONG_PTR cookie = 0;
};

}  // namespace statusclient
