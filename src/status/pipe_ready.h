// The event that tells a waiting client that the status pipe has an instance
// ready to connect to. Windows offers no wait for a pipe name to appear
// (WaitNamedPipe returns at once while it does not exist), so the server sets
// this named event whenever an instance listens and resets it when a client
// came or the server stops; a client waits on it instead of polling.
// Header-only, since the client library uses it as well as the server.
#pragma once

#include <string>

namespace zemora {

// "Local\zemora-status-ready-" and the pipe's full name, with the
// backslashes that an event name may not hold turned into '/'.
inline std::wstring PipeReadyEventName(const std::wstring& fullPipeName) {
  std::wstring name = L"Local\\zemora-status-ready-" + fullPipeName;
  for (size_t i = 6; i < name.size(); ++i) {
    if (name[i] == L'\\') name[i] = L'/';
  }
  return name;
}

}  // namespace zemora
