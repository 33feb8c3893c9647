// Small facts about files and the running program, and the one write loop:
// each asked the same way everywhere. Kernel32 only, so that any program of
// the project may link it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace zemora {

// For attributes already at hand (a listing's entry, one GetFileAttributesW).
inline bool IsFolderAttributes(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The attributes of `path` itself as a folder listing shows them: a link
// (junction or symbolic link) carries FILE_ATTRIBUTE_REPARSE_POINT here,
// which the system may leave out when asked about the path directly.
DWORD OwnAttributes(const std::wstring& path);

// Something, file or folder, answers to `path`.
bool PathExists(const std::wstring& path);
bool IsFolder(const std::wstring& path);
bool IsFile(const std::wstring& path);

// Creates the missing folders of `path` up to its last backslash (a path
// ending with a backslash is itself created), by wide names: a user's profile
// name may be beyond the ANSI code page. False when that fails, the last
// error saying why.
bool CreateFoldersAbove(const std::wstring& path);

// Whether a file can be created and deleted in `folder` (ending with a
// backslash); otherwise false with the system's reason in `error`.
bool CanWriteFolder(const std::wstring& folder, unsigned long& error);

// The full path of the running program, however long; empty when the system
// cannot say.
std::wstring RunningProgramPath();

// Writes all `size` bytes, piece by piece as the system takes them; `written`
// (when given) says how many went. A write that takes nothing fails with
// ERROR_WRITE_FAULT rather than being asked again for ever.
bool WriteAll(HANDLE file, const void* bytes, size_t size, size_t* written = nullptr);

}  // namespace zemora
