// Native stand-ins for the trust subsystem's Windows and libsodium parts.
// Signatures "verify" unless their first byte is 0xFF, so that the fuzzer
// reaches every check behind them; the real verification is libsodium's and
// is tested under Wine with real signatures.
#include <cstring>
#include <string>

#include "base/service_config.h"
#include "base/text.h"
#include "trust/build_keys.h"
#include "trust/ed25519.h"
#include "trust/sha256.h"
#include "trust/trust_state.h"

namespace zemora {

bool VerifyEd25519(const uint8_t*, const std::string&, const uint8_t* signature) {
  return signature[0] != 0xFF;
}

// Every body hashes alike, so that a renewal can name its statement.
std::string Sha256Hex(const std::string&) { return std::string(64, '0'); }

bool Sha256OfFile(const std::wstring&, std::string&, uint64_t&) { return false; }

const std::vector<PublicKey>& CompiledRootKeys() {
  // The test root key: the seeds' key lists carry its signature.
  static const std::vector<PublicKey> keys = [] {
    std::vector<PublicKey> parsed;
    ParseRootKeys("7a426b4b2ba8122ef9d07be707b202117225799456724406b06f0b9a2c3f50b4", parsed);
    return parsed;
  }();
  return keys;
}

bool SignaturesRequired() { return false; }

RememberedTrust LoadRememberedTrust() { return RememberedTrust(); }
bool RememberAcceptedRelease(uint32_t, uint64_t) { return true; }
bool RememberInstalledVersion(const Version&) { return true; }
bool ReadInstalledVersion(Version& version) {
  return ParseVersion(std::string("1.0.0.0"), version);
}

bool IsSecureServiceBase(const std::wstring& base) {
  return StartsWithIgnoreCase(base, L"https://");
}

}  // namespace zemora
