// Ed25519 signature verification (libsodium). The only door to the library:
// nothing else includes its headers.
#pragma once

#include <cstdint>
#include <string>

namespace zemora {

// True when `signature` (64 bytes) is `publicKey`'s (32 bytes) signature of
// exactly `message`.
bool VerifyEd25519(const uint8_t* publicKey, const std::string& message, const uint8_t* signature);

}  // namespace zemora
