#include "trust/build_keys.h"

#include "trust/release_check.h"

namespace zemora {

const std::vector<PublicKey>& CompiledRootKeys() {
  static const std::vector<PublicKey> keys = [] {
    std::vector<PublicKey> parsed;
    // CMake refuses a malformed list before this compiles; an empty result
    // would quietly be a build without keys, so a bad word is no key at all.
    if (!ParseRootKeys(ZEMORA_TRUSTED_ROOT_KEYS, parsed)) parsed.assign(1, PublicKey{});
    return parsed;
  }();
  return keys;
}

bool SignaturesRequired() { return ZEMORA_REQUIRE_SIGNED != 0; }

}  // namespace zemora
