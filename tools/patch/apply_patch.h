// Rebuilding a file from its old version and a patch. Three formats, told
// apart by their first bytes: the delta format (delta_patch.h), LZMA with the
// old file as the dictionary (lzdict_patch.h) and Zstandard frames made with
// the old file as the reference prefix (zstd_patch.h).
//
// Limits of a 32-bit process: the patch is mapped whole, and so is the old
// file for the delta and Zstandard formats; a Zstandard patch's new file is
// decoded into one buffer of its size (or, for frames that do not state
// their size, through a decoder window as large as the file), so NEW must be
// under 1 GiB: the CLI gives larger files a 2 GiB window, which is refused;
// a delta patch's decoders keep dictionaries as large as their streams,
// which together are about the new file's size; an lzdict patch reads the
// old file into one buffer of old + new bytes (under 4 GiB, by its format),
// which is refused cleanly when the process has no room for it.
// All of it must fit the address space: about 1.5 GiB on 32-bit Windows,
// about 3 GiB on 64-bit Windows (the tool is large-address aware).
#pragma once

#include <string>

// Writes the new file under a fresh temporary name in NEW's folder (creating
// missing folders) and renames it to `newPath` only when it is complete, so a
// failure never leaves a partial or a new file at `newPath`.
// Returns true on success; otherwise `error` says why.
bool ApplyPatch(const std::wstring& oldPath, const std::wstring& patchPath,
                const std::wstring& newPath, std::wstring& error);
