// The one rule for untrusted relative paths (archive items, manifest entries)
// that are appended to a folder the updater writes or reads.
#pragma once

#include <string>

namespace zemora {

// True when `path` is a plain relative path of names separated by "\" or "/"
// that stays inside the folder it is appended to: not empty, no leading
// separator, no drive letter or other colon, no empty, "." or ".." component
// (nor one of dots and spaces only, which Windows may fold into those), and no
// device name such as "CON" or "COM1".
bool IsContainedRelativePath(const std::wstring& path);

}  // namespace zemora
