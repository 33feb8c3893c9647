// RAII owners for the Win32 handle kinds the updater uses: one owner template
// and a close policy per kind. Each owner closes its handle once and resets
// it, so an early return never leaks one.
#pragma once

#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>

namespace zemora {

// `Policy` gives the handle's `Type`, its `Empty()` value, `IsValid(h)`,
// `Close(h)` (whose result `reset` returns) and `kNothingClosed`, the result
// of a reset that had nothing to close.
template <typename Policy>
class UniqueOwner {
 public:
  using Type = typename Policy::Type;
  using Status = decltype(Policy::Close(Policy::Empty()));

  UniqueOwner() = default;
  explicit UniqueOwner(Type h) : handle(h) {}
  ~UniqueOwner() { reset(); }
  UniqueOwner(const UniqueOwner&) = delete;
  UniqueOwner& operator=(const UniqueOwner&) = delete;
  UniqueOwner(UniqueOwner&& other) noexcept : handle(other.release()) {}
  UniqueOwner& operator=(UniqueOwner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Type get() const { return handle; }
  bool valid() const { return Policy::IsValid(handle); }
  explicit operator bool() const { return valid(); }
  // For the creating calls that return the handle through a pointer.
  Type* put() {
    reset();
    return &handle;
  }
  Type release() {
    Type h = handle;
    handle = Policy::Empty();
    return h;
  }
  // Closes the owned handle (if any) and takes `h`; returns the close's result
  // so that a caller may count a failing close (the registry reports one).
  Status reset(Type h = Policy::Empty()) {
    Status status = Policy::kNothingClosed;
    if (valid()) status = Policy::Close(handle);
    handle = h;
    return status;
  }

 private:
  Type handle = Policy::Empty();
};

// Kernel handles. The creating calls disagree on the failure value (null or
// INVALID_HANDLE_VALUE), so neither is ever closed; `EmptyValue` is what an
// empty owner holds and hands out.
template <HANDLE (*EmptyValue)()>
struct KernelHandlePolicy {
  using Type = HANDLE;
  static HANDLE Empty() { return EmptyValue(); }
  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static BOOL Close(HANDLE h) { return CloseHandle(h); }
  static constexpr BOOL kNothingClosed = TRUE;
};

inline HANDLE NullHandleValue() { return nullptr; }
inline HANDLE InvalidHandleValue() { return INVALID_HANDLE_VALUE; }

struct FindHandlePolicy {
  using Type = HANDLE;
  static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static BOOL Close(HANDLE h) { return FindClose(h); }
  static constexpr BOOL kNothingClosed = TRUE;
};

struct HkeyPolicy {
  using Type = HKEY;
  static HKEY Empty() { return nullptr; }
  static bool IsValid(HKEY k) { return k != nullptr; }
  static LONG Close(HKEY k) { return RegCloseKey(k); }
  static constexpr LONG kNothingClosed = ERROR_SUCCESS;
};

struct MappedViewPolicy {
  using Type = const void*;
  static const void* Empty() { return nullptr; }
  static bool IsValid(const void* v) { return v != nullptr; }
  static BOOL Close(const void* v) { return UnmapViewOfFile(v); }
  static constexpr BOOL kNothingClosed = TRUE;
};

// Holds the result of CoInitialize(Ex): only a success (S_OK or S_FALSE) is
// balanced by CoUninitialize; RPC_E_CHANGED_MODE and other failures are not.
struct ComInitPolicy {
  using Type = HRESULT;
  static HRESULT Empty() { return CO_E_NOTINITIALIZED; }
  static bool IsValid(HRESULT hr) { return SUCCEEDED(hr); }
  static bool Close(HRESULT) {
    CoUninitialize();
    return true;
  }
  static constexpr bool kNothingClosed = true;
};

struct BcryptHashPolicy {
  using Type = BCRYPT_HASH_HANDLE;
  static BCRYPT_HASH_HANDLE Empty() { return nullptr; }
  static bool IsValid(BCRYPT_HASH_HANDLE h) { return h != nullptr; }
  static NTSTATUS Close(BCRYPT_HASH_HANDLE h) { return BCryptDestroyHash(h); }
  static constexpr NTSTATUS kNothingClosed = 0;
};

// Files and pipes: an empty owner holds INVALID_HANDLE_VALUE.
using UniqueFile = UniqueOwner<KernelHandlePolicy<InvalidHandleValue>>;
// Events, mutexes, threads, processes, file mappings: an empty owner holds null.
using UniqueHandle = UniqueOwner<KernelHandlePolicy<NullHandleValue>>;
using UniqueFindHandle = UniqueOwner<FindHandlePolicy>;
using UniqueHkey = UniqueOwner<HkeyPolicy>;
using UniqueMappedView = UniqueOwner<MappedViewPolicy>;
using UniqueComInit = UniqueOwner<ComInitPolicy>;
using UniqueBcryptHash = UniqueOwner<BcryptHashPolicy>;

// A critical section that lives as long as its owner.
class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&section); }
  ~CriticalSection() { DeleteCriticalSection(&section); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter() { EnterCriticalSection(&section); }
  void Leave() { LeaveCriticalSection(&section); }
  // For condition variables, which sleep on the section itself.
  CRITICAL_SECTION* get() { return &section; }

 private:
  CRITICAL_SECTION section;
};

class ScopedLock {
 public:
  explicit ScopedLock(CriticalSection& s) : section(s) { section.Enter(); }
  ~ScopedLock() { section.Leave(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CriticalSection& section;
};

}  // namespace zemora
