// The gate a reply passes before any package is requested: its signed
// release checked, its offers matched with the statement (an offer the
// statement does not carry is not taken), the rollback rule, and what a
// download must then produce.
#pragma once

#include <cstdint>
#include <string>

#include "trust/release_check.h"
#include "update/update_info.h"

namespace zemora {

// What the statement signed for one package; absent for unsigned replies.
struct SignedPackageFacts {
  bool present = false;
  std::string sha256;
  uint64_t size = 0;
  std::string md5;
};

struct ReleaseGate {
  int report = 0;  // trust_report code; 0 when the reply may be used
  bool signedReply = false;
  ReleaseStatement statement;
  uint32_t epoch = 0;
  uint64_t serial = 0;
  SignedPackageFacts full;
  SignedPackageFacts increment;
};

// Checks `info` and drops from it the offers a signed statement does not
// carry. Logs why a reply is refused; remembers nothing.
ReleaseGate PassReleaseGate(UpdateInfo& info, const TrustContext& context);

}  // namespace zemora
