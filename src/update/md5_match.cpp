/*
 * Compares a file's computed MD5 text with an expected one, ignoring letter case.
 */
#include "update/md5_match.h"

#include "base/text.h"
#include "shared/global_api.h"

namespace zemora {

namespace {

bool IsMd5Text(const std::wstring& text) {
  // Anything but exactly 32 hexadecimal digits is not an MD5, so the expected text alone can never
  // produce a match.
  if (text.size() != 32) return false;
  for (wchar_t c : text) {
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool Md5Matches(const std::wstring& path, const std::wstring& expected) {
  std::wstring actual = CMD5Checksum::GetMD5(path);
  return IsMd5Text(actual) && EqualsIgnoreCase(actual, expected);
}

}  // namespace zemora
