/*
 * Decides whether a reply's signed release is believed, then whether its version may be installed.
 * CheckSignedRelease passes each part through OpenPart, which decodes it and verifies its
 * signature. It then runs the parsers of release_documents and compares epoch, channel, expiry and
 * serial with the TrustContext. The first failure becomes a TrustVerdict with a report code and a
 * reason, while success fills the verdict's signed fields. CheckRollback is called separately with
 * the accepted statement, and ParseRootKeys builds the roots the context carries.
 */
#include "trust/release_check.h"

#include <algorithm>
#include <cstring>

#include "trust/ed25519.h"
#include "trust/encoding.h"
#include "trust/report_codes.h"
#include "trust/sha256.h"
#include "trust/signed_body.h"

namespace zemora {

namespace {

// A part whose signature verified under `signer`: its body's exact bytes.
struct OpenedPart {
  PublicKey signer{};
  std::string body;
};

// Decodes a part and checks its signature under the key it names; whether
// that key may sign this part is the caller's rule.
bool OpenPart(const SignedPart& part, const char* name, OpenedPart& opened, std::string& why) {
  std::string signer;
  std::string signature;
  // Base64 of the largest body, so that a hostile text is not decoded at all.
  const size_t kLargestText = (kLargestSignedBody + 2) / 3 * 4;
  // The bound is the base64 length of kLargestSignedBody: 16384 bytes give 5462 groups, 21848
  // characters.
  if (!part.present || part.text.size() > kLargestText ||
      !DecodeLowerHex(part.signer, 32, signer) || !DecodeBase64(part.signature, signature) ||
      signature.size() != 64 || !DecodeBase64(part.text, opened.body)) {
    why = std::string(name) + ": missing or malformed";
    return false;
  }
  // DecodeLowerHex succeeded for 32 bytes, so signer holds exactly 32.
  std::memcpy(opened.signer.data(), signer.data(), 32);
  if (!VerifyEd25519(opened.signer.data(), opened.body,
                     reinterpret_cast<const uint8_t*>(signature.data()))) {
    why = std::string(name) + ": signature does not verify";
    return false;
  }
  return true;
}

// The key list's entry for `signer` in one of `roles`, not past its expiry.
bool SignerListed(const KeyList& list, const PublicKey& signer, bool onlineToo, uint64_t now) {
  for (const ListedKey& key : list.keys) {
    // With onlineToo false only release keys qualify; with true any listed key does, since
    // ParseKeyList keeps only release and online keys.
    bool roleFits = key.role == KeyRole::Release || onlineToo;
    // Expiry is inclusive: a key expiring at 100 still signs when now is 100.
    if (key.publicKey == signer && roleFits && now <= key.expires) return true;
  }
  return false;
}

TrustVerdict Refuse(int report, std::string why) {
  TrustVerdict verdict;
  verdict.report = report;
  verdict.why = std::move(why);
  return verdict;
}

bool ChannelFits(const ReleaseStatement& statement, const std::string& channel) {
  for (const std::string& named : statement.channels) {
    // "*" admits every channel.
    if (named == "*" || named == channel) return true;
  }
  return false;
}

}  // namespace

TrustVerdict CheckSignedRelease(const SignedReleaseParts& parts, const TrustContext& context) {
  TrustVerdict verdict;
  // A build without roots returns the default verdict, report 0 and signedReply false, whatever
  // the parts hold.
  if (context.roots.empty()) return verdict;
  if (!parts.present) {
    if (context.requireSigned) return Refuse(trust_report::kUnsigned, "unsigned reply refused: signatures are required");
    if (context.remembered.signedSeen) {
      return Refuse(trust_report::kUnsigned, "unsigned reply refused: a signed one was accepted before");
    }
    return verdict;
  }
  if (parts.malformed) return Refuse(trust_report::kNotVerified, "signed_release malformed");

  // 1. The key list: a root's signature, an epoch not below the remembered one.
  OpenedPart keyListPart;
  std::string why;
  if (!OpenPart(parts.keyList, "key list", keyListPart, why)) {
    return Refuse(trust_report::kNotVerified, why);
  }
  if (std::find(context.roots.begin(), context.roots.end(), keyListPart.signer) ==
      context.roots.end()) {
    return Refuse(trust_report::kNotVerified, "key list: signer is not a trusted root");
  }
  KeyList list;
  // Parsing runs only on bytes whose signature already verified.
  if (!ParseKeyList(keyListPart.body, list, why)) {
    return Refuse(trust_report::kNotVerified, "key list: " + why);
  }
  // An equal epoch passes, so the list accepted last time is accepted again.
  if (list.epoch < context.remembered.keyEpoch) {
    return Refuse(trust_report::kNotVerified,
                  "key list: epoch " + std::to_string(list.epoch) + " below the accepted " +
                      std::to_string(context.remembered.keyEpoch));
  }

  // 2. The statement by a listed release key; a renewal by a listed key.
  OpenedPart statementPart;
  if (!OpenPart(parts.statement, "statement", statementPart, why)) {
    return Refuse(trust_report::kNotVerified, why);
  }
  if (!SignerListed(list, statementPart.signer, false, context.now)) {
    return Refuse(trust_report::kNotVerified, "statement: signer is no current release key");
  }
  ReleaseStatement statement;
  if (!ParseReleaseStatement(statementPart.body, statement, why)) {
    return Refuse(trust_report::kNotVerified, "statement: " + why);
  }
  // Without a renewal the statement's own expiry and serial decide freshness; a renewal replaces
  // both.
  uint64_t expires = statement.expires;
  uint64_t serial = statement.serial;
  if (parts.renewal.present) {
    OpenedPart renewalPart;
    if (!OpenPart(parts.renewal, "renewal", renewalPart, why)) {
      return Refuse(trust_report::kNotVerified, why);
    }
    if (!SignerListed(list, renewalPart.signer, true, context.now)) {
      return Refuse(trust_report::kNotVerified, "renewal: signer is no current key of the list");
    }
    Renewal renewal;
    if (!ParseRenewal(renewalPart.body, renewal, why)) {
      return Refuse(trust_report::kNotVerified, "renewal: " + why);
    }
    // The renewal binds to one statement by the SHA-256 of its decoded body bytes. statementSha256
    // is always 64 digits, so an empty hash from a BCrypt failure also refuses.
    if (renewal.statementSha256 != Sha256Hex(statementPart.body)) {
      return Refuse(trust_report::kNotVerified, "renewal: names another statement");
    }
    expires = renewal.expires;
    serial = renewal.serial;
  }

  // 3. The channel that asked.
  if (!ChannelFits(statement, context.channel)) {
    return Refuse(trust_report::kOtherChannel, "statement is not for channel '" + context.channel + "'");
  }
  // 4. Fresh, and no older than what was accepted.
  if (context.now > expires) {
    // Expiry is inclusive here too: now equal to expires passes.
    return Refuse(trust_report::kExpired, "statement expired at " + std::to_string(expires));
  }
  // An equal serial passes, so the same statement can be accepted on a later run.
  if (serial < context.remembered.statementSerial) {
    return Refuse(trust_report::kReplayed,
                  "statement serial " + std::to_string(serial) + " below the accepted " +
                      std::to_string(context.remembered.statementSerial));
  }
  // Only this path sets signedReply; epoch and serial are the values RememberAcceptedRelease
  // takes.
  verdict.signedReply = true;
  verdict.epoch = list.epoch;
  verdict.serial = serial;
  verdict.expires = expires;
  verdict.statement = std::move(statement);
  return verdict;
}

int CheckRollback(const ReleaseStatement& statement, const TrustContext& context, std::string& why) {
  // min_version holds even when downgrade is set: version 2.0 with min_version 2.1 is refused
  // either way.
  if (statement.hasMinVersion && CompareVersions(statement.version, statement.minVersion) < 0) {
    why = "version " + VersionText(statement.version) + " below its min_version";
    return trust_report::kRollback;
  }
  // Leave to downgrade skips both comparisons below.
  if (statement.downgrade) return trust_report::kAccepted;
  if (context.hasInstalledVersion &&
      CompareVersions(statement.version, context.installedVersion) < 0) {
    why = "version " + VersionText(statement.version) + " below the installed " +
          VersionText(context.installedVersion);
    return trust_report::kRollback;
  }
  if (context.remembered.hasHighestVersion &&
      CompareVersions(statement.version, context.remembered.highestVersion) < 0) {
    why = "version " + VersionText(statement.version) + " below the highest installed " +
          VersionText(context.remembered.highestVersion);
    return trust_report::kRollback;
  }
  return trust_report::kAccepted;
}

bool ParseRootKeys(const std::string& text, std::vector<PublicKey>& keys) {
  keys.clear();
  std::string word;
  // Running to i == size with a blank flushes the last word when no separator follows it.
  for (size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ' ';
    if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // Runs of separators give empty words, which are skipped; an empty text yields no keys and
      // true.
      if (word.empty()) continue;
      // Uppercase digits are lowered first, so roots may be written in either case.
      for (char& d : word) d = static_cast<char>(d >= 'A' && d <= 'F' ? d - 'A' + 'a' : d);
      std::string bytes;
      if (!DecodeLowerHex(word, 32, bytes)) return false;
      PublicKey key{};
      std::memcpy(key.data(), bytes.data(), 32);
      keys.push_back(key);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  return true;
}

}  // namespace zemora
