#include "internet_request.h"

#include <vector>

#include "base/text.h"
#include "redirect_policy.h"

namespace {

const wchar_t kUserAgent[] = L"ZemoraUpdate/186";
// Browsers stop at about twenty; a release service needs one or two.
const int kMostRedirects = 10;

// Read takes whole pieces while each comes within this long.
const DWORD kPieceTimeMs = 250;

bool IsRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct UrlParts {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;
};

bool SplitUrl(const std::wstring& url, UrlParts* parts) {
  if (url.empty()) return false;
  URL_COMPONENTSW components = {};
  components.dwStructSize = sizeof components;
  components.dwSchemeLength = static_cast<DWORD>(-1);
  components.dwHostNameLength = static_cast<DWORD>(-1);
  components.dwUrlPathLength = static_cast<DWORD>(-1);
  components.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &components)) return false;
  if (components.nScheme != INTERNET_SCHEME_HTTP && components.nScheme != INTERNET_SCHEME_HTTPS) {
    return false;
  }
  if (!components.lpszHostName || components.dwHostNameLength == 0) return false;
  parts->secure = components.nScheme == INTERNET_SCHEME_HTTPS;
  parts->host.assign(components.lpszHostName, components.dwHostNameLength);
  parts->port = components.nPort;
  if (components.lpszUrlPath) parts->pathAndQuery.assign(components.lpszUrlPath, components.dwUrlPathLength);
  if (components.lpszExtraInfo) {
    parts->pathAndQuery.append(components.lpszExtraInfo, components.dwExtraInfoLength);
  }
  if (parts->pathAndQuery.empty()) parts->pathAndQuery = L"/";
  // A line break would end the request line and let the rest pose as a
  // header; blanks are escaped on the way out.
  for (wchar_t c : parts->pathAndQuery) {
    if (c < L' ' || c == 0x7f) return false;
  }
  return true;
}

int Fail(DWORD* error, int failure) {
  if (error) *error = GetLastError();
  return failure;
}

void SetTimeouts(HINTERNET handle, DWORD milliseconds) {
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT,
                       INTERNET_OPTION_RECEIVE_TIMEOUT}) {
    InternetSetOptionW(handle, option, &milliseconds, sizeof milliseconds);
  }
}

}  // namespace

int HttpGetRequest::Open(const std::wstring& url, const HttpGetOptions& options, DWORD* error) {
  // WinINet's own redirects would take the request from HTTPS to plain
  // HTTP; they are followed here, where each target is checked first.
  std::wstring current = url;
  fastLink = options.fastLink;
  for (int redirects = 0;; ++redirects) {
    int opened = OpenOnce(current, options, error);
    if (opened != kHttpOk || !options.followRedirects || !IsRedirect(Status())) return opened;
    if (redirects == kMostRedirects) {
      if (error) *error = ERROR_HTTP_REDIRECT_FAILED;
      return kHttpTransport;
    }
    std::wstring location = Location();
    wchar_t next[INTERNET_MAX_URL_LENGTH];
    DWORD size = INTERNET_MAX_URL_LENGTH;
    if (location.empty() ||
        !InternetCombineUrlW(current.c_str(), location.c_str(), next, &size, ICU_NO_ENCODE)) {
      if (error) *error = ERROR_HTTP_REDIRECT_FAILED;
      return kHttpTransport;
    }
    if (!MayFollowRedirect(url, next)) {
      if (error) *error = ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
      return kHttpTransport;
    }
    current.assign(next, size);
  }
}

std::wstring HttpGetRequest::Location() const {
  DWORD size = 0;
  HttpQueryInfoW(request.get(), HTTP_QUERY_LOCATION, nullptr, &size, nullptr);
  if (size == 0 || size > INTERNET_MAX_URL_LENGTH * sizeof(wchar_t)) return std::wstring();
  std::vector<wchar_t> text(size / sizeof(wchar_t) + 1);
  if (!HttpQueryInfoW(request.get(), HTTP_QUERY_LOCATION, text.data(), &size, nullptr)) {
    return std::wstring();
  }
  return std::wstring(text.data(), size / sizeof(wchar_t));
}

int HttpGetRequest::OpenOnce(const std::wstring& url, const HttpGetOptions& options,
                             DWORD* error) {
  if (error) *error = 0;
  // Children first: a parent's handle closed first would take its children
  // with it, and their numbers could be handed out again.
  request.reset();
  connection.reset();
  session.reset();
  UrlParts parts;
  if (!SplitUrl(url, &parts)) {
    if (error) *error = ERROR_INTERNET_INVALID_URL;
    return kHttpBadUrl;
  }
  session.reset(InternetOpenW(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) return Fail(error, kHttpTransport);
  connection.reset(InternetConnectW(session.get(), parts.host.c_str(), parts.port, nullptr, nullptr,
                                    INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) return Fail(error, kHttpTransport);
  // Packages are large and read once: nothing goes through the user's
  // cache, and no cookie or dialog is involved. Certificates are checked
  // as WinINet checks them by default: no security flag is relaxed here.
  DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_COOKIES |
                INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTO_REDIRECT;
  if (parts.secure) flags |= INTERNET_FLAG_SECURE;
  if (options.refresh) flags |= INTERNET_FLAG_PRAGMA_NOCACHE;
  request.reset(HttpOpenRequestW(connection.get(), L"GET", parts.pathAndQuery.c_str(), nullptr,
                                 nullptr, nullptr, flags, 0));
  if (!request) return Fail(error, kHttpTransport);
  // On the request itself: the limits of the session do not reach a read
  // that has stalled.
  SetTimeouts(request.get(), options.timeoutMs);
  const wchar_t* headers = options.headers.empty() ? nullptr : options.headers.c_str();
  DWORD headersLength = static_cast<DWORD>(options.headers.size());
  if (!HttpSendRequestW(request.get(), headers, headersLength, nullptr, 0)) {
    return Fail(error, kHttpTransport);
  }
  // The link is judged on the body alone, not on how long the reply took.
  windowStart = GetTickCount();
  windowBytes = 0;
  return kHttpOk;
}

DWORD HttpGetRequest::Status() const {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                      nullptr)) {
    return 0;
  }
  return status;
}

long long HttpGetRequest::ContentLength() const {
  wchar_t text[32] = {};
  DWORD size = sizeof text;
  if (!HttpQueryInfoW(request.get(), HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr)) return -1;
  long long value = 0;
  const wchar_t* p = text;
  if (*p < L'0' || *p > L'9') return -1;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    if (value > (0x7fffffffffffffffLL - 9) / 10) return -1;
    value = value * 10 + (*p - L'0');
  }
  return *p ? -1 : value;
}

std::wstring HttpGetRequest::Header(DWORD query) const {
  // Validators and ranges are short; a longer one is not used.
  wchar_t text[256] = {};
  DWORD size = sizeof text - sizeof(wchar_t);
  if (!HttpQueryInfoW(request.get(), query, text, &size, nullptr)) return std::wstring();
  return std::wstring(text, size / sizeof(wchar_t));
}

std::string HttpGetRequest::RawHeaders() const {
  DWORD size = 0;
  HttpQueryInfoW(request.get(), HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr);
  if (size == 0) return std::string();
  std::vector<wchar_t> text(size / sizeof(wchar_t) + 1);
  if (!HttpQueryInfoW(request.get(), HTTP_QUERY_RAW_HEADERS_CRLF, text.data(), &size, nullptr)) {
    return std::string();
  }
  return zemora::WideToUtf8(std::wstring(text.data(), size / sizeof(wchar_t)));
}

bool HttpGetRequest::Read(void* buffer, DWORD size, DWORD* read) {
  *read = 0;
  DWORD want = size;
  // A read of a whole piece may wait for all of it, and a watcher would see
  // nothing arrive meanwhile. Unless pieces have lately been coming in well
  // under a second each, ask what has come and take just that: one more
  // call per read, which costs little on a slow link.
  if (!fastLink) {
    DWORD available = 0;
    if (!InternetQueryDataAvailable(request.get(), &available, 0, 0)) return false;
    if (available == 0) return true;  // the end of the body
    if (available < size) want = available;
  }
  if (!InternetReadFile(request.get(), buffer, want, read)) return false;
  DWORD now = GetTickCount();
  windowBytes += *read;
  // Judged on whole pieces that came, never on a rate guessed from part of
  // one: a burst that piled up meanwhile would pass for a fast link, and a
  // whole-piece read that then meets a stall loses what it holds.
  DWORD spent = now - windowStart;
  if (windowBytes >= size || spent >= kPieceTimeMs) {
    fastLink = windowBytes >= size && spent <= kPieceTimeMs;
    windowStart = now;
    windowBytes = 0;
  }
  return true;
}
