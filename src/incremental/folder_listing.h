// The one listing every walk of the install goes through, and the one rule
// for what it finds: a junction or symbolic link is not the install's. A
// walk never descends into one, never empties it, never copies, links or
// hashes what it points to, and never renames it (Wine renames the target).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zemora {

// For attributes already at hand (a listing's entry, OwnAttributes).
inline bool IsLinkAttributes(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

struct FolderEntry {
  std::wstring name;
  DWORD attributes;
  uint64_t size;
  FILETIME written;
  FILETIME created;

  bool IsLink() const { return IsLinkAttributes(attributes); }
  // A folder of the install's own, which a walk may enter.
  bool IsRealFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !IsLink(); }
};

// Lists what `pattern` (a folder and a wildcard) names, whole, before the
// caller changes anything; "." and ".." are left out. False when the listing
// cannot be opened (the last error says why). Otherwise `error` is 0, or the
// code the listing stopped with part way.
bool ListFolder(const std::wstring& pattern, std::vector<FolderEntry>& entries, DWORD& error);

}  // namespace zemora
