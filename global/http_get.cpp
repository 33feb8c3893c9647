#include <new>
#include <vector>

#include "shared/global_api.h"
#include "internet_request.h"

namespace {

// Bits of the `mode` argument.
const int kModeFollowRedirects = 1;
const int kModeRefresh = 2;

// `error` receives the reason of a failure; it is set as the last error only
// after the request's handles are closed, which would overwrite it.
int Fetch(const std::wstring& url, std::string& body, int* status, std::string* headers,
          int mode, DWORD* error) {
  HttpGetOptions options;
  options.followRedirects = (mode & kModeFollowRedirects) != 0;
  options.refresh = (mode & kModeRefresh) != 0;
  HttpGetRequest request;
  int opened = request.Open(url, options, error);
  if (opened != kHttpOk) return opened;
  DWORD code = request.Status();
  if (status) *status = static_cast<int>(code);
  if (headers) *headers = request.RawHeaders();

  long long expected = request.ContentLength();
  if (expected > static_cast<long long>(kHttpLargestBody)) {
    *error = ERROR_FILE_TOO_LARGE;
    return kHttpTooLarge;
  }
  // One allocation of the announced size, not a string that doubles.
  if (expected > 0) body.reserve(static_cast<size_t>(expected));
  std::vector<char> piece(64 * 1024);
  for (;;) {
    DWORD read = 0;
    if (!request.Read(piece.data(), static_cast<DWORD>(piece.size()), &read)) {
      *error = GetLastError();
      return kHttpTransport;
    }
    if (read == 0) break;
    if (body.size() + read > kHttpLargestBody) {
      body.clear();
      *error = ERROR_FILE_TOO_LARGE;
      return kHttpTooLarge;
    }
    body.append(piece.data(), read);
  }
  if (code < 200 || code > 299) {
    *error = ERROR_SUCCESS;
    return kHttpStatus;
  }
  if (expected >= 0 && static_cast<long long>(body.size()) != expected) {
    body.clear();  // the connection ended early
    *error = ERROR_INTERNET_CONNECTION_RESET;
    return kHttpTransport;
  }
  return kHttpOk;
}

}  // namespace

int ZemoraHttpUtils::Get(const std::wstring& url, std::string& body, int* status,
                         std::string* headers, int mode, const void*) {
  body.clear();
  if (status) *status = 0;
  if (headers) headers->clear();
  // Nothing may leave the library as an exception: a failed allocation is
  // a failed request.
  try {
    DWORD error = 0;
    int result = Fetch(url, body, status, headers, mode, &error);
    if (result != kHttpOk) std::string().swap(body);
    SetLastError(result == kHttpOk ? ERROR_SUCCESS : error);
    return result;
  } catch (const std::bad_alloc&) {
    std::string().swap(body);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return kHttpNoMemory;
  }
}
