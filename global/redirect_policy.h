// Which redirects a request may follow: a request that starts over HTTPS
// never continues over anything else.
#pragma once

#include <string>

// `first`: the URL the request started with; `next`: an absolute URL a
// server redirected it to.
bool MayFollowRedirect(const std::wstring& first, const std::wstring& next);
