/*
 * Builds and reads the headers of a resumed range request: picks a validator that may guard
 * If-Range, formats the Range and If-Range lines, and parses a Content-Range reply into its three
 * numbers with a digit reader that refuses overflow.
 */
#include "resume_request.h"

namespace {

// Reads digits at `*p` into `*value`; false when there are none or too many.
bool ReadNumber(const wchar_t** p, long long* value) {
  const wchar_t* start = *p;
  long long n = 0;
  for (; **p >= L'0' && **p <= L'9'; ++*p) {
    // Stops before n * 10 + 9 could pass the largest long long, so a value this close to the limit
    // is refused even when its last digit would fit.
    if (n > (0x7fffffffffffffffLL - 9) / 10) return false;
    n = n * 10 + (**p - L'0');
  }
  *value = n;
  return *p != start;
}

bool HasLineBreak(const std::wstring& text) {
  for (wchar_t c : text) {
    if (c == L'\r' || c == L'\n') return true;
  }
  return false;
}

}  // namespace

std::wstring ResumeValidator(const std::wstring& etag, const std::wstring& lastModified) {
  // A weak ETag may not guard a range: the bytes could differ.
  if (!etag.empty() && etag.compare(0, 2, L"W/") != 0 && !HasLineBreak(etag)) return etag;
  if (!lastModified.empty() && !HasLineBreak(lastModified)) return lastModified;
  return std::wstring();
}

std::wstring ResumeHeaders(long long from, const std::wstring& validator) {
  return L"Range: bytes=" + std::to_wstring(from) + L"-\r\nIf-Range: " + validator + L"\r\n";
}

bool ParseContentRange(const std::wstring& text, ContentRange* range) {
  const wchar_t* p = text.c_str();
  if (text.compare(0, 6, L"bytes ") != 0) return false;
  p += 6;
  ContentRange r;
  if (!ReadNumber(&p, &r.first) || *p++ != L'-') return false;
  if (!ReadNumber(&p, &r.last) || *p++ != L'/') return false;
  if (!ReadNumber(&p, &r.total) || *p != 0) return false;
  // For "bytes 100-199/1000" the range is 100 to 199 of 1000; a first past last, or a last at or
  // past the total, is refused.
  if (r.first > r.last || r.last >= r.total) return false;
  *range = r;
  return true;
}
