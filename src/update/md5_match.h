// Whether a file on disk has the MD5 that the update info expects of it.
#pragma once

#include <string>

namespace zemora {

// `expected` is hexadecimal, compared ignoring letter case. A file whose MD5
// cannot be computed (missing, unreadable, a folder) never matches,
// whatever the expected text says.
bool Md5Matches(const std::wstring& path, const std::wstring& expected);

}  // namespace zemora
