/*
 * Resolves service base addresses from environment variables, with compiled-in fallbacks, and
 * judges whether a base may be queried: https with a host, or plain http only when the host is
 * loopback.
 */
#include "base/service_config.h"

#include <windows.h>

#include "base/text.h"

namespace zemora {
namespace {

std::wstring FromEnvironment(const wchar_t* name, const wchar_t* fallback) {
  wchar_t buffer[1024];
  DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
  // The call returns zero when the variable is absent, and returns the needed size without copying
  // when the value has 1024 or more characters, so both cases fall back to the default.
  std::wstring value = (n > 0 && n < 1024) ? std::wstring(buffer, n) : std::wstring(fallback);
  while (!value.empty() && value.back() == L'/') value.pop_back();
  return value;
}

bool IsLoopbackIpv4(const std::wstring& host) {
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t dot = host.find(L'.', start);
    std::wstring part = host.substr(start, dot == std::wstring::npos ? dot : dot - start);
    if (part.empty() || part.size() > 3 || part.find_first_not_of(L"0123456789") != std::wstring::npos ||
        std::stoi(part) > 255) {
      return false;
    }
    if (parts == 0 && part != L"127") return false;
    ++parts;
    if (dot == std::wstring::npos) break;
    start = dot + 1;
  }
  // Exactly four parts are required, so "127.1" is refused even though its first part is 127.
  return parts == 4;
}

}  // namespace

bool IsSecureServiceBase(const std::wstring& base) {
  if (StartsWithIgnoreCase(base, L"https://")) return base.size() > 8;
  if (!StartsWithIgnoreCase(base, L"http://")) return false;
  std::wstring authority = base.substr(7, base.find_first_of(L"/?#", 7) - 7);
  // Any user-info part is refused, since the host would then be whatever follows the '@'.
  if (authority.find(L'@') != std::wstring::npos) return false;
  std::wstring host;
  if (!authority.empty() && authority[0] == L'[') {
    size_t close = authority.find(L']');
    if (close == std::wstring::npos) return false;
    // The brackets stay in `host`, so "[::1]:8080" gives "[::1]", and only a port may follow the
    // closing bracket.
    host = authority.substr(0, close + 1);
    std::wstring rest = authority.substr(close + 1);
    if (!rest.empty() && rest[0] != L':') return false;
  } else {
    host = authority.substr(0, authority.find(L':'));
  }
  return EqualsIgnoreCase(host, std::wstring(L"localhost")) || host == L"[::1]" ||
         IsLoopbackIpv4(host);
}

std::wstring UpdateServiceBase() {
  return FromEnvironment(L"ZEMORA_UPDATE_SERVICE", ZEMORA_DEFAULT_UPDATE_SERVICE);
}
std::wstring StatServiceBase() {
  return FromEnvironment(L"ZEMORA_STAT_SERVICE", ZEMORA_DEFAULT_STAT_SERVICE);
}
std::wstring RomSiteBase() { return FromEnvironment(L"ZEMORA_ROM_SITE", ZEMORA_DEFAULT_ROM_SITE); }

}  // namespace zemora
