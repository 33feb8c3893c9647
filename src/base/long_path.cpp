#include "base/long_path.h"

#include <windows.h>

#include <vector>

namespace zemora {

namespace {

const wchar_t kExtendedPrefix[] = L"\\\\?\\";

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Ordinary paths drop a segment's trailing dots and spaces, so ". " and
// "..." name what "." and ".." name there, but themselves in the extended form.
bool IsDotSegment(const std::wstring& segment) {
  return !segment.empty() && segment.find_first_not_of(L". ") == std::wstring::npos &&
         segment[0] == L'.';
}

// Appends the segments of `rest` to `out`, one backslash between them; a
// trailing separator stays. False for a segment of dots (and spaces).
bool AppendSegments(const std::wstring& rest, std::wstring& out) {
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::wstring segment = rest.substr(start, end - start);
    if (IsDotSegment(segment)) return false;
    if (!segment.empty()) {
      if (!out.empty() && out.back() != L'\\') out += L'\\';
      out += segment;
    }
    start = end + 1;
  }
  if (!rest.empty() && IsSeparator(rest.back()) && out.back() != L'\\') out += L'\\';
  return true;
}

}  // namespace

std::wstring ExtendedLengthPath(const std::wstring& path) {
  if (path.compare(0, 4, kExtendedPrefix) == 0) return path;
  std::wstring out;
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) {
    out = std::wstring(kExtendedPrefix) + path.substr(0, 2) + L"\\";
    return AppendSegments(path.substr(3), out) ? out : std::wstring();
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // A server and a share must both be named.
    size_t server = path.find_first_not_of(L"\\/", 2);
    if (server != 2) return std::wstring();
    size_t serverEnd = path.find_first_of(L"\\/", server);
    if (serverEnd == std::wstring::npos) return std::wstring();
    size_t share = serverEnd + 1;
    if (share >= path.size() || IsSeparator(path[share])) return std::wstring();
    out = std::wstring(kExtendedPrefix) + L"UNC\\";
    std::wstring rest = path.substr(server);
    return AppendSegments(rest, out) ? out : std::wstring();
  }
  return std::wstring();
}

std::wstring FullPath(const std::wstring& path) {
  if (path.empty()) return std::wstring();
  if (path.compare(0, 4, kExtendedPrefix) == 0) return path;
  DWORD size = MAX_PATH;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<wchar_t> buffer(size);
    DWORD length = GetFullPathNameW(path.c_str(), size, buffer.data(), nullptr);
    if (length == 0) return std::wstring();
    if (length < size) return std::wstring(buffer.data(), length);
    size = length + 1;
  }
  return std::wstring();
}

}  // namespace zemora
