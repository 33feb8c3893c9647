// A hostile signed_release: the key list, statement and renewal bodies
// through the strict readers and the checks in order. The input is eight
// bytes that choose the run's circumstances, then the bodies, each ended by
// a line "====" (which no valid body holds); the harness signs nothing, the
// native stand-in decides which signatures verify.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "trust/build_keys.h"
#include "trust/encoding.h"
#include "trust/release_check.h"
#include "trust/report_codes.h"

namespace zemora {
namespace {

// Part picks one of these four hex keys by the low two bits of its choice byte, so each part may
// name any of them as its signer.
const char* const kSigners[] = {
    "7a426b4b2ba8122ef9d07be707b202117225799456724406b06f0b9a2c3f50b4",  // test root
    "66d2f6df2052ad851491c6ff1ce2371be02fd7ec8c89c2781100018ed8e68ab8",  // test release
    "208b5e5ff09f5e35c9c70eec8e8284da202abe655cf0c0370c9edf1e2d073b7a",  // test online
    "0000000000000000000000000000000000000000000000000000000000000000",
};

// Standard Base64 with '=' padding: "Man" (0x4D 0x61 0x6E) forms the group 0x4D616E, whose 6-bit
// indices 19, 22, 5 and 46 give "TWFu", while "M" alone gives "TQ==".
std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return text;
}

// Bits 0 and 1 of choice pick the signer. Bit 2 picks the signature's 64 bytes: all 0xFF, which
// VerifyEd25519 in trust_native.cpp rejects, or all 0x01, which it accepts.
SignedPart Part(const std::string& body, uint8_t choice) {
  SignedPart part;
  part.present = true;
  part.signer = kSigners[choice & 3];
  part.signature = Base64(std::string(64, (choice & 4) ? '\xFF' : '\x01'));
  part.text = Base64(body);
  std::string decoded;
  // What the tools encode, the updater decodes to the same bytes.
  if (!DecodeBase64(part.text, decoded) || decoded != body) abort();
  return part;
}

}  // namespace
}  // namespace zemora

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zemora;
  if (size < 8) return 0;
  FuzzedDataProvider circumstances(data, 8);
  std::string rest(reinterpret_cast<const char*>(data) + 8, size - 8);
  std::string bodies[3];
  int count = 0;
  size_t start = 0;
  // Splits on "====\n" into at most three bodies, and a body with no delimiter after it runs to
  // the end. "A\n====\nB\n" gives "A\n" and "B\n" with count 2. "A\n====\n" gives "A\n" and an
  // empty second body, since start then equals the size and the loop runs once more.
  while (count < 3 && start <= rest.size()) {
    size_t end = rest.find("====\n", start);
    if (end == std::string::npos) end = rest.size();
    bodies[count++] = rest.substr(start, end - start);
    start = end + 5;
  }

  TrustContext context;
  context.roots = CompiledRootKeys();
  uint8_t choices = circumstances.ConsumeIntegral<uint8_t>();
  // Bits of choices: 1 requires a signature, 2 says a signed reply was seen before, 4 sets a
  // channel, 8 gives an installed version and 16 drops the whole reply.
  context.requireSigned = choices & 1;
  context.remembered.signedSeen = choices & 2;
  context.channel = (choices & 4) ? "abc" : "";
  context.remembered.keyEpoch = circumstances.ConsumeIntegralInRange<uint32_t>(0, 7);
  context.remembered.statementSerial = circumstances.ConsumeIntegralInRange<uint64_t>(0, 1u << 20);
  context.now = circumstances.ConsumeIntegralInRange<uint64_t>(0, 1u << 20);
  uint8_t signers = circumstances.ConsumeIntegral<uint8_t>();
  context.hasInstalledVersion = (choices & 8) != 0;
  context.installedVersion.parts[0] = circumstances.ConsumeIntegralInRange<uint32_t>(0, 3);

  SignedReleaseParts parts;
  parts.present = count > 0 && !(choices & 16);
  // Each part's three choice bits come from the signers byte shifted by 0, 3 and 5. A renewal
  // exists only when a third body was split off.
  parts.keyList = Part(bodies[0], signers & 7);
  parts.statement = Part(bodies[1], (signers >> 3) & 7);
  if (count == 3) parts.renewal = Part(bodies[2], (signers >> 5) & 7);
  TrustVerdict verdict = CheckSignedRelease(parts, context);
  // A refusal must carry a reason and a code from kNotVerified to kUnsigned, other than kRollback
  // and kReplyDiffers.
  if (verdict.report != trust_report::kAccepted) {
    if (verdict.report < trust_report::kNotVerified || verdict.report > trust_report::kUnsigned ||
        verdict.report == trust_report::kRollback || verdict.report == trust_report::kReplyDiffers ||
        verdict.why.empty()) {
      abort();
    }
    return 0;
  }
  // Acceptance without a signed reply is allowed only when no reply was sent and neither the
  // context nor remembered trust asks for one.
  if (!verdict.signedReply) {
    if (parts.present || context.requireSigned || context.remembered.signedSeen) abort();
    return 0;
  }
  // What an accepted statement promises the download and the install.
  const ReleaseStatement& statement = verdict.statement;
  // An accepted statement has channels and packages and has not expired at now. Its serial and key
  // epoch do not go below the remembered ones.
  if (statement.channels.empty() || statement.packages.empty() || context.now > verdict.expires ||
      verdict.serial < context.remembered.statementSerial ||
      verdict.epoch < context.remembered.keyEpoch) {
    abort();
  }
  for (const StatementPackage& package : statement.packages) {
    if (!IsLowerHex(package.sha256, 64) || !IsLowerHex(package.md5, 32)) abort();
  }
  std::string why;
  // The rollback check either accepts or refuses with kRollback and a reason, and no other code
  // may come out.
  int rollback = CheckRollback(statement, context, why);
  if (rollback != trust_report::kAccepted && (rollback != trust_report::kRollback || why.empty())) {
    abort();
  }
  return 0;
}
