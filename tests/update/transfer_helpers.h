// What the transfer tests share: bodies of any size, the MD5 of bytes, a
// redirect route and a recorder of the downloader's messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "shared/global_api.h"

namespace zemora {

// `size` pseudo-random bytes, the same each run: a cut or shifted block shows.
std::string Pattern(size_t size);
std::string Narrow(const std::wstring& text);
std::wstring Md5Of(const std::string& bytes);
LoopbackRoute RedirectTo(const std::string& location);

class PumpRecorder : public IMsgPumpReciever {
 public:
  void OnPumpMessage(const PumpMessage* message) override { messages.push_back(*message); }

  // Serves the pump until `ends` end messages have come (or a minute has
  // passed), then a little longer so that a surplus one would show.
  void WaitForEnds(size_t ends = 1);
  std::vector<int32_t> EndCodes() const;

  std::vector<PumpMessage> messages;
};

}  // namespace zemora
