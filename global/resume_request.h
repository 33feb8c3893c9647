// Continuing a transfer where it broke off: the range request guarded by the
// server's validator, and the reading of the server's answer to it.
#pragma once

#include <string>

// The validator to send back in If-Range: a strong ETag, else the
// Last-Modified date; empty when the server gave neither, and the transfer
// then cannot be continued safely.
std::wstring ResumeValidator(const std::wstring& etag, const std::wstring& lastModified);

// "Range: bytes=FROM-" and "If-Range: VALIDATOR", each ending in CRLF.
std::wstring ResumeHeaders(long long from, const std::wstring& validator);

// A Content-Range of "bytes FIRST-LAST/TOTAL"; false for any other form,
// an unknown total, or numbers that do not fit together.
struct ContentRange {
  long long first = 0;
  long long last = 0;
  long long total = 0;
};
bool ParseContentRange(const std::wstring& text, ContentRange* range);
