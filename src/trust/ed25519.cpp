/*
 * Verifies a detached Ed25519 signature over a whole message through libsodium.
 */
#include "trust/ed25519.h"

#include <crypto_sign_ed25519.h>

namespace zemora {

bool VerifyEd25519(const uint8_t* publicKey, const std::string& message, const uint8_t* signature) {
  // Zero from libsodium means the signature is valid; any other result gives false.
  return crypto_sign_ed25519_verify_detached(
             signature, reinterpret_cast<const unsigned char*>(message.data()),
             static_cast<unsigned long long>(message.size()), publicKey) == 0;
}

}  // namespace zemora
