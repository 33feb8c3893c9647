#include "redirect_policy.h"

namespace {

// The scheme in lower case, empty when the URL has none.
std::wstring SchemeOf(const std::wstring& url) {
  size_t colon = url.find(L':');
  if (colon == std::wstring::npos) return std::wstring();
  std::wstring scheme = url.substr(0, colon);
  for (wchar_t& c : scheme) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return scheme;
}

}  // namespace

bool MayFollowRedirect(const std::wstring& first, const std::wstring& next) {
  std::wstring to = SchemeOf(next);
  if (to != L"http" && to != L"https") return false;
  return SchemeOf(first) != L"https" || to == L"https";
}
