// Whole-tree checks and copies that the install uses to trust nothing it has
// not looked at: file lists with sizes, durable writes, linked copies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zemora {

struct TreeFile {
  std::wstring path;  // relative to the listed folder, backslash-separated
  uint64_t size;
};

// Every file below `folder` (a path ending with a backslash), dot-named
// entries included. `folders`, when given, gets every folder below it
// (relative, ending with a backslash, parents first). Links are logged and
// not entered; `links`, when given, receives their paths relative to
// `folder`. False when the folder or a subfolder cannot be listed.
bool ListTreeFiles(const std::wstring& folder, std::vector<TreeFile>& files,
                   std::vector<std::wstring>* folders = nullptr,
                   std::vector<std::wstring>* links = nullptr);

// True when `folder` holds every file of `expected` with its size. Otherwise
// `missing` names the first file that is absent or short, and `error` is the
// system's reason (the lookup's error, or ERROR_HANDLE_EOF for a short file).
bool HasTreeFiles(const std::wstring& folder, const std::vector<TreeFile>& expected,
                  std::wstring& missing, unsigned long& error);

// Brings into `target` each file of `files` (listed from `source`) that is
// missing there or has another size, by a plain move (across volumes too) or
// copy, creating folders as needed: what a shell operation that reported
// success left undone. `done` counts the files brought. 0 or the first system
// error, `failed` then naming the file.
unsigned long CompleteTree(const std::wstring& source, const std::wstring& target,
                           const std::vector<TreeFile>& files, bool move, int& done,
                           std::wstring& failed);

// Writes the cached data of `file` to the disk. 0 or the system error.
unsigned long FlushFile(const std::wstring& file);
// The same for every file of `files` below `folder`; 0 or the first error.
unsigned long FlushTreeFiles(const std::wstring& folder, const std::vector<TreeFile>& files);

// Copies `source` (a file or a folder with everything below it) to `target`,
// linking files where the volume allows it and copying (flushed) otherwise;
// links, `source` itself or found below it, are left out.
// 0 or the first system error; `failed` then names the entry.
unsigned long LinkOrCopyTree(const std::wstring& source, const std::wstring& target,
                             std::wstring& failed);

}  // namespace zemora
