// The HTTP plumbing shared by the HTTP GET and the downloader: one GET
// request from a URL, with its session and connection, owned together.
// WinINet carries it: it follows the user's own proxy settings, and it
// hands large reads straight from the socket to the caller's buffer.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <string>

#include "base/handles.h"

// WinINet's session, connection and request handles: empty when null.
struct InternetHandlePolicy {
  using Type = HINTERNET;
  static HINTERNET Empty() { return nullptr; }
  static bool IsValid(HINTERNET h) { return h != nullptr; }
  static BOOL Close(HINTERNET h) { return InternetCloseHandle(h); }
  static constexpr BOOL kNothingClosed = TRUE;
};
using UniqueInternet = zemora::UniqueOwner<InternetHandlePolicy>;

struct HttpGetOptions {
  DWORD timeoutMs = 60000;  // for each of connect, send and every receive
  bool followRedirects = true;  // at most a few, and never from HTTPS elsewhere
  bool refresh = false;  // ask caches on the way for a fresh reply
  std::wstring headers;  // more request headers, each ending in CRLF
  bool fastLink = false;  // the same link just brought whole pieces in time
};

enum HttpGetFailure {
  kHttpOk = 0,
  kHttpBadUrl = 1,        // empty, malformed, or not http/https
  kHttpTransport = 2,     // resolve, connect, TLS, send or receive failed
  kHttpStatus = 3,        // the server answered with a status outside 2xx
  kHttpTooLarge = 4,      // the body exceeds what the caller accepts
  kHttpWriteFailed = 5,   // the body could not be stored
  kHttpNoMemory = 6,      // an allocation failed
};

// A GET whose response headers have arrived.
class HttpGetRequest {
 public:
  // Opens the request and sends it, following redirects as the options
  // allow; on kHttpOk the status line has been read (any status). `error`
  // receives the system error of a failure.
  int Open(const std::wstring& url, const HttpGetOptions& options, DWORD* error);
  DWORD Status() const;
  // Content-Length when the server sent one, else -1.
  long long ContentLength() const;
  std::string RawHeaders() const;
  // One response header (an HTTP_QUERY_ value), empty when absent.
  std::wstring Header(DWORD query) const;
  // Up to `size` body bytes into `buffer`, returning as soon as some have
  // come unless the link is fast, so that a caller sees the bytes arrive;
  // *read is 0 at the end of the body. False on a transfer failure or
  // timeout.
  bool Read(void* buffer, DWORD size, DWORD* read);
  // Whether reads currently take whole pieces.
  bool FastLink() const { return fastLink; }

 private:
  int OpenOnce(const std::wstring& url, const HttpGetOptions& options, DWORD* error);
  std::wstring Location() const;

  UniqueInternet session;
  UniqueInternet connection;
  UniqueInternet request;
  bool fastLink = false;
  DWORD windowStart = GetTickCount();
  unsigned long long windowBytes = 0;
};
