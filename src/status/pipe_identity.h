// Whose process is at the other end of the status pipe: the user SID of this
// process and of another one. Header-only, since the client library that the
// main application links uses it as well as the server.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "base/handles.h"

namespace zemora {

// The user SID in `token`'s TokenUser; false when it cannot be read.
inline bool TokenUserSid(HANDLE token, std::vector<uint8_t>* sid) {
  DWORD needed = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  if (needed == 0 || needed > 4096) return false;
  std::vector<uint8_t> buffer(needed);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) return false;
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(user)) return false;
  DWORD length = GetLengthSid(user);
  const uint8_t* bytes = static_cast<const uint8_t*>(user);
  sid->assign(bytes, bytes + length);
  return true;
}

// The user this process runs as (the thread's impersonation does not count).
inline bool CurrentUserSid(std::vector<uint8_t>* sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  UniqueHandle owner(token);
  return TokenUserSid(token, sid);
}

// The user process `processId` runs as; false when it cannot be told.
inline bool ProcessUserSid(DWORD processId, std::vector<uint8_t>* sid) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return false;
  HANDLE token = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &token)) return false;
  UniqueHandle owner(token);
  return TokenUserSid(token, sid);
}

}  // namespace zemora
