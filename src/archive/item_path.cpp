/*
 * Cuts a path at its last separator: "a\b/c" gives "a\b".
 */
#include "archive/item_path.h"

namespace zemora {

std::wstring ParentFolder(const std::wstring& path) {
  size_t last = path.find_last_of(L"\\/");
  return last == std::wstring::npos ? std::wstring() : path.substr(0, last);
}

}  // namespace zemora
