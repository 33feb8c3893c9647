// The one retry rule for mutating file calls. On-access scanners, indexers,
// sync clients and the running application open files for a moment; the
// system then refuses a rename, replace or delete with a sharing or access
// error that clears by itself. Every mutating file call of the install and
// of patch.exe goes through here. Kernel32 only, so that any program of the
// project may link it.
#pragma once

#include <windows.h>

#include <string>

namespace zemora {

struct FileRetryLimits {
  DWORD firstWaitMs;
  DWORD longestWaitMs;
  DWORD budgetMs;  // total time a call may spend waiting
};

// The compiled-in limits (ZEMORA_FILE_RETRY_BUDGET_MS at build time), with
// the budget overridden by the environment variable of the same name, read
// at each refusal.
FileRetryLimits CurrentFileRetryLimits();

// Errors a scanner or a running program causes for a moment. 145 (folder not
// empty) counts only for removing a folder: a scanner may still hold a file
// whose name is pending deletion inside it.
bool IsTransientFileError(unsigned long error, bool removingFolder);

// Told about calls that needed retries: once per call, after it ended.
// `error` is 0 when the call finally succeeded.
class FileRetryObserver {
 public:
  virtual void Retried(const char* call, const std::wstring& path, int retries,
                       unsigned long error) = 0;

 protected:
  ~FileRetryObserver() = default;
};

// The process's observer; none (the default) keeps quiet.
void SetFileRetryObserver(FileRetryObserver* observer);

// Runs `call` (a function returning BOOL that sets the last error) until it
// succeeds, fails with a lasting error, or the budget is spent, backing off
// from the first wait to the longest. Returns the BOOL of the last attempt
// with its last error kept for the caller.
BOOL RetryFileCall(const char* name, const std::wstring& path, bool removingFolder,
                   BOOL (*call)(void* context), void* context);

template <typename Call>
BOOL RetryFileCall(const char* name, const std::wstring& path, bool removingFolder, Call&& call) {
  return RetryFileCall(name, path, removingFolder,
                       [](void* context) -> BOOL { return (*static_cast<Call*>(context))(); },
                       &call);
}

// Caps, while it lives, the time this thread's calls may spend retrying in
// all: for a step that moves on past a program holding a file for long (the
// running application) and leaves that file to a later run.
class FileRetryBudgetCap {
 public:
  explicit FileRetryBudgetCap(DWORD totalMs);
  ~FileRetryBudgetCap();
  FileRetryBudgetCap(const FileRetryBudgetCap&) = delete;
  FileRetryBudgetCap& operator=(const FileRetryBudgetCap&) = delete;

 private:
  bool wasCapped;
  DWORD previousDeadline;
};

// The mutating calls under the retry rule, each shaped like the system call
// it stands for (BOOL, last error set).
BOOL MoveFileRetrying(const std::wstring& from, const std::wstring& to, DWORD flags);
BOOL CopyFileRetrying(const std::wstring& from, const std::wstring& to);
BOOL HardLinkRetrying(const std::wstring& link, const std::wstring& existing);
BOOL RemoveFolderRetrying(const std::wstring& folder);
// Deletes one name of a file, read-only, hidden or system ones too. The
// attributes belong to the file, not the name: another hard link to it keeps
// them.
BOOL DeleteFileRetrying(const std::wstring& file);

}  // namespace zemora
