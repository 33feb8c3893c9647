/*
 * Two library entry points that must not throw: the first six-byte adapter address as text, and
 * narrow text turned wide, read as UTF-8 when it is valid. Each answers with an empty string when
 * memory runs out.
 */
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstdio>
#include <new>
#include <vector>

#include "base/text.h"
#include "shared/global_api.h"

namespace {

std::string FirstMacAddress() {
  ULONG size = 0;
  // The first call only asks for the size; any answer but ERROR_BUFFER_OVERFLOW, such as having no
  // adapters, means no address.
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return {};
  std::vector<BYTE> buffer(size);
  auto* adapters = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  if (GetAdaptersInfo(adapters, &size) != NO_ERROR) return {};
  for (IP_ADAPTER_INFO* a = adapters; a; a = a->Next) {
    // Only six-byte addresses are formatted, giving 17 characters such as 00-1A-2B-3C-4D-5E, plus
    // the terminator in the 18-byte buffer.
    if (a->AddressLength != 6) continue;
    char text[18];
    snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", a->Address[0], a->Address[1],
             a->Address[2], a->Address[3], a->Address[4], a->Address[5]);
    return text;
  }
  return {};
}

}  // namespace

// No exception may cross into the caller's module; out of memory, the
// answers are empty.
std::string OsUtils::GetMacAddress() {
  try {
    return FirstMacAddress();
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::wstring CStrOperation::Str2WStr(const std::string& text) {
  if (text.empty()) return {};
  try {
    // A strict UTF-8 count of zero means the bytes are not valid UTF-8, so they go to
    // ThreadAnsiToWide instead.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                            static_cast<int>(text.size()), nullptr, 0) > 0) {
      return zemora::Utf8ToWide(text);
    }
    return zemora::ThreadAnsiToWide(text);
  } catch (const std::bad_alloc&) {
    return {};
  }
}
