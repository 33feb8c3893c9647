// Item path helpers of the archive extractor. Whether an item path stays in
// the destination folder is decided by IsContainedRelativePath.
#pragma once

#include <string>

namespace zemora {

// The text before the last "\" or "/" of `path`; empty when there is none.
std::wstring ParentFolder(const std::wstring& path);

}  // namespace zemora
