// Where the services live: compiled-in defaults that environment variables
// override (for tests, the demo and staging).
#pragma once

#include <string>

namespace zemora {

// Scheme, host and optional port, without a trailing slash.
std::wstring UpdateServiceBase();  // ZEMORA_UPDATE_SERVICE
std::wstring StatServiceBase();    // ZEMORA_STAT_SERVICE
std::wstring RomSiteBase();        // ZEMORA_ROM_SITE

// True for an https base, and for http on loopback only (127.0.0.0/8,
// localhost, [::1]): anyone on the network could answer a plain query.
bool IsSecureServiceBase(const std::wstring& base);

}  // namespace zemora
