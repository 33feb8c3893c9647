// The one rule for handing paths to file calls past MAX_PATH. Windows takes
// a path of up to 32,767 characters only in its extended-length form
// ("\\?\C:\..." or "\\?\UNC\server\share\..."), which the system passes on
// untouched: no "/" to "\" conversion, no "." or ".." resolution. Paths are
// kept, logged and stored in their ordinary form and turned into this one
// only at the call. Kernel32 only, so that any program of the project may
// link it.
#pragma once

#include <string>

namespace zemora {

// The extended-length form of the absolute `path` (a drive path or a UNC
// path; "/" counts as "\", repeated separators as one). A path already in
// that form is returned as it is. Relative paths, drive-relative ones
// ("C:x") and paths with a "." or ".." segment (or dots and spaces only) are
// refused with an empty result, which every file call rejects: the extended
// form would take such a segment for a name.
std::wstring ExtendedLengthPath(const std::wstring& path);

// The absolute, ordinary form of `path` as the system resolves it (relative
// to the current folder, "." and ".." segments resolved), however long;
// empty when the system cannot say.
std::wstring FullPath(const std::wstring& path);

}  // namespace zemora
