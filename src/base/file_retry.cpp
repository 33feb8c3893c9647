/*
 * Retries mutating file calls while they fail with an error that clears by itself, sleeping
 * between attempts with doubling waits until a time budget is spent. The budget comes from a
 * build-time default, an environment override read at each refusal, and an optional per-thread
 * deadline set by FileRetryBudgetCap. Each wrapper routes its system call through RetryFileCall.
 * Replacing and deleting also clear read-only, hidden and system attributes once around all
 * attempts and put them back afterwards. A process-wide observer hears once of each call whose
 * first attempt failed transiently.
 */
#include "base/file_retry.h"

#include <atomic>

#include "base/file_facts.h"
#include "base/long_path.h"

#ifndef ZEMORA_FILE_RETRY_BUDGET_MS
#define ZEMORA_FILE_RETRY_BUDGET_MS 30000
#endif

namespace zemora {

namespace {

const DWORD kFirstWaitMs = 10;
const DWORD kLongestWaitMs = 1000;
// Far beyond any scanner; keeps a typing slip from hanging an install for days.
const DWORD kLargestBudgetMs = 10 * 60 * 1000;

// Atomic, so that one thread may set the observer while others read it.
std::atomic<FileRetryObserver*> observer{nullptr};
// Per thread, so a cap on one thread never shortens another thread's retries; capDeadline counts
// only while capped is set.
thread_local bool capped = false;
thread_local DWORD capDeadline = 0;

// Shrinks `budget` to the time left before this thread's cap. The signed difference survives the
// tick count wrapping: a deadline 5 ms past the wrap, less a tick 10 ms before it, gives 15.
DWORD BudgetNow(DWORD budget) {
  if (!capped) return budget;
  LONG left = static_cast<LONG>(capDeadline - GetTickCount());
  if (left <= 0) return 0;
  return static_cast<DWORD>(left) < budget ? static_cast<DWORD>(left) : budget;
}

// Only decimal digits are accepted, at most 15 of them, since a longer value reports a size of 16
// or more. Empty or non-digit text keeps the fallback. A value over ten minutes is clamped as it
// is read, before it can overflow: "900000" becomes 600000. "0" allows no retries.
DWORD BudgetFromEnvironment(DWORD fallback) {
  wchar_t text[16];
  DWORD n = GetEnvironmentVariableW(L"ZEMORA_FILE_RETRY_BUDGET_MS", text, 16);
  if (n == 0 || n >= 16) return fallback;
  DWORD value = 0;
  for (DWORD i = 0; i < n; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return fallback;
    value = value * 10 + (text[i] - L'0');
    if (value > kLargestBudgetMs) return kLargestBudgetMs;
  }
  return value;
}

}  // namespace

FileRetryLimits CurrentFileRetryLimits() {
  return {kFirstWaitMs, kLongestWaitMs, BudgetFromEnvironment(ZEMORA_FILE_RETRY_BUDGET_MS)};
}

bool IsTransientFileError(unsigned long error, bool removingFolder) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION || (removingFolder && error == ERROR_DIR_NOT_EMPTY);
}

void SetFileRetryObserver(FileRetryObserver* next) { observer.store(next); }

// A nested cap takes the earlier of its own deadline and the outer one, so it can shorten the time
// left but never extend it. The destructor restores the outer state.
FileRetryBudgetCap::FileRetryBudgetCap(DWORD totalMs)
    : wasCapped(capped), previousDeadline(capDeadline) {
  DWORD deadline = GetTickCount() + totalMs;
  if (!capped || static_cast<LONG>(deadline - capDeadline) < 0) capDeadline = deadline;
  capped = true;
}

FileRetryBudgetCap::~FileRetryBudgetCap() {
  capped = wasCapped;
  capDeadline = previousDeadline;
}

BOOL RetryFileCall(const char* name, const std::wstring& path, bool removingFolder,
                   BOOL (*call)(void* context), void* context) {
  // A lasting error returns at once, with its last error untouched and the observer not told.
  if (call(context)) return TRUE;
  DWORD error = GetLastError();
  if (!IsTransientFileError(error, removingFolder)) return FALSE;
  FileRetryLimits limits = CurrentFileRetryLimits();
  limits.budgetMs = BudgetNow(limits.budgetMs);
  const DWORD start = GetTickCount();
  DWORD wait = limits.firstWaitMs;
  int retries = 0;
  BOOL ok = FALSE;
  for (;;) {
    // Unsigned subtraction keeps the elapsed time right across a tick wrap. Each sleep is cut to
    // what is left of the budget.
    DWORD spent = GetTickCount() - start;
    if (spent >= limits.budgetMs) break;
    Sleep(wait < limits.budgetMs - spent ? wait : limits.budgetMs - spent);
    // With the default limits the waits run 10, 20, 40, 80, 160, 320, 640 and then 1000 ms each.
    wait = wait * 2 < limits.longestWaitMs ? wait * 2 : limits.longestWaitMs;
    ++retries;
    ok = call(context);
    if (ok) break;
    error = GetLastError();
    if (!IsTransientFileError(error, removingFolder)) break;
  }
  if (FileRetryObserver* told = observer.load()) told->Retried(name, path, retries, ok ? 0 : error);
  // The error is set again after the observer runs, so nothing the observer calls can change what
  // the caller reads; it is 0 on success.
  SetLastError(ok ? 0 : error);
  return ok;
}

namespace {

// Attributes that make the system refuse to delete or overwrite a name.
const DWORD kStubborn = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

bool SetAttributesThrough(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO info = {};
  // Zero times leave them as they are.
  info.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof(info)) != FALSE;
}

// Runs `call` on `path` with its stubborn attributes cleared. They belong to
// the file, not the name, so they are put back through a handle: another hard
// link to the file keeps them whatever became of this name.
template <typename Call>
BOOL WithStubbornCleared(const std::wstring& path, Call&& call) {
  const std::wstring longPath = ExtendedLengthPath(path);
  DWORD attributes = GetFileAttributesW(longPath.c_str());
  // Missing names, folders, and files with none of these attributes go straight to `call`.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !(attributes & kStubborn)) {
    return call();
  }
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, not its target, so the attributes changed
  // are those of the name being acted on.
  HANDLE handle = CreateFileW(longPath.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Without a handle the attributes are cleared by name and never put back.
    SetFileAttributesW(longPath.c_str(), attributes & ~kStubborn);
    return call();
  }
  BOOL ok = FALSE;
  DWORD error = 0;
  if (SetAttributesThrough(handle, attributes & ~kStubborn)) {
    ok = call();
    if (!ok) error = GetLastError();
  } else {
    error = GetLastError();
  }
  // The attributes are restored whatever `call` answered. The saved error is then set again, so
  // the restore and the close cannot replace it.
  SetAttributesThrough(handle, attributes);
  CloseHandle(handle);
  SetLastError(error);
  return ok;
}

// Runs `replace` over `target` with its stubborn attributes cleared. No handle
// may stay open on a file being replaced, so another hard link to the old
// file gets its attributes back through the file's identity afterwards.
template <typename Call>
BOOL ReplacingStubborn(const std::wstring& target, Call&& replace) {
  const std::wstring longTarget = ExtendedLengthPath(target);
  DWORD attributes = GetFileAttributesW(longTarget.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !(attributes & kStubborn)) {
    return replace();
  }
  BY_HANDLE_FILE_INFORMATION information = {};
  // The file's ID and link count are read before the replace, since afterwards the name leads to
  // the new file.
  HANDLE handle = CreateFileW(longTarget.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetFileAttributesW(longTarget.c_str(), attributes & ~kStubborn);
  } else {
    GetFileInformationByHandle(handle, &information);
    SetAttributesThrough(handle, attributes & ~kStubborn);
    CloseHandle(handle);
  }
  BOOL ok = replace();
  DWORD error = ok ? 0 : GetLastError();
  if (!ok) {
    // After a failure the old file still answers to the name, so its attributes go back by name.
    SetFileAttributesW(longTarget.c_str(), attributes);
  } else if (information.nNumberOfLinks > 1) {
    size_t slash = target.find_last_of(L"\\/");
    std::wstring folder = slash == std::wstring::npos ? L"." : target.substr(0, slash + 1);
    HANDLE hint = CreateFileW(ExtendedLengthPath(folder).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hint != INVALID_HANDLE_VALUE) {
      FILE_ID_DESCRIPTOR id = {};
      id.dwSize = sizeof(id);
      id.Type = FileIdType;
      // The two halves of the file index form the 64-bit ID.
      id.FileId.QuadPart = (static_cast<LONGLONG>(information.nFileIndexHigh) << 32) |
                           information.nFileIndexLow;
      HANDLE old = OpenFileById(hint, &id, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, 0);
      if (old != INVALID_HANDLE_VALUE) {
        SetAttributesThrough(old, attributes);
        CloseHandle(old);
      }
      CloseHandle(hint);
    }
  }
  SetLastError(error);
  return ok;
}

}  // namespace

BOOL MoveFileRetrying(const std::wstring& from, const std::wstring& to, DWORD flags) {
  const std::wstring longFrom = ExtendedLengthPath(from);
  const std::wstring longTo = ExtendedLengthPath(to);
  // A folder in the way refuses for good, whatever lets go of what.
  if (IsFolderAttributes(GetFileAttributesW(longTo.c_str()))) {
    return MoveFileExW(longFrom.c_str(), longTo.c_str(), flags);
  }
  auto move = [&] {
    return RetryFileCall("move", from, false,
                         [&] { return MoveFileExW(longFrom.c_str(), longTo.c_str(), flags); });
  };
  // Without MOVEFILE_REPLACE_EXISTING no target is overwritten, so its attributes are left alone.
  if (!(flags & MOVEFILE_REPLACE_EXISTING)) return move();
  return ReplacingStubborn(to, move);
}

BOOL CopyFileRetrying(const std::wstring& from, const std::wstring& to) {
  const std::wstring longFrom = ExtendedLengthPath(from);
  const std::wstring longTo = ExtendedLengthPath(to);
  // The retries run inside the attribute clearing, so attributes are cleared and restored once,
  // not on every attempt.
  return ReplacingStubborn(to, [&] {
    return RetryFileCall("copy", to, false,
                         [&] { return CopyFileW(longFrom.c_str(), longTo.c_str(), FALSE); });
  });
}

BOOL HardLinkRetrying(const std::wstring& link, const std::wstring& existing) {
  const std::wstring longLink = ExtendedLengthPath(link);
  const std::wstring longExisting = ExtendedLengthPath(existing);
  // The observer is told the existing file's path, not the new link's.
  return RetryFileCall("link", existing, false, [&] {
    return CreateHardLinkW(longLink.c_str(), longExisting.c_str(), nullptr);
  });
}

BOOL RemoveFolderRetrying(const std::wstring& folder) {
  const std::wstring longFolder = ExtendedLengthPath(folder);
  // Passing true lets ERROR_DIR_NOT_EMPTY be retried, as when a scanner still holds a deleted file
  // inside the folder.
  return RetryFileCall("remove folder", folder, true,
                       [&] { return RemoveDirectoryW(longFolder.c_str()); });
}

BOOL DeleteFileRetrying(const std::wstring& file) {
  const std::wstring longFile = ExtendedLengthPath(file);
  // What this process runs from stays until it ends: no use waiting for it.
  if (GetModuleHandleW(file.c_str()) != nullptr) return DeleteFileW(longFile.c_str());
  // Attributes are cleared once, around all attempts of the delete.
  return WithStubbornCleared(file, [&] {
    return RetryFileCall("delete", file, false, [&] { return DeleteFileW(longFile.c_str()); });
  });
}

}  // namespace zemora
