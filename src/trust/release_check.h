// The checks of a signed release before any package is requested, in the
// order the format prescribes: key list, statement (and renewal), channel,
// freshness, then (after the reply's offers are matched) the rollback rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trust/release_documents.h"
#include "trust/signed_release.h"
#include "trust/version.h"

namespace zemora {

// What the updater remembers per user between runs.
struct RememberedTrust {
  bool signedSeen = false;
  uint32_t keyEpoch = 0;
  uint64_t statementSerial = 0;
  bool hasHighestVersion = false;
  Version highestVersion;  // the highest version this user's updater installed
};

// What the checks compare the reply with.
struct TrustContext {
  std::vector<PublicKey> roots;  // compiled in; empty: a build without keys
  bool requireSigned = false;
  std::string channel;  // the query's channel, UTF-8
  uint64_t now = 0;     // Unix seconds
  RememberedTrust remembered;
  bool hasInstalledVersion = false;
  Version installedVersion;
};

struct TrustVerdict {
  int report = 0;    // trust_report code; 0 accepted
  std::string why;   // for the log
  bool signedReply = false;
  uint32_t epoch = 0;
  uint64_t serial = 0;   // the statement's, or the renewal's
  uint64_t expires = 0;  // likewise
  ReleaseStatement statement;
};

// Checks 1 to 4. A build without keys accepts every reply as unsigned; a
// build with keys refuses an unsigned reply once one signed reply was
// accepted, or from the first check when signatures are required.
TrustVerdict CheckSignedRelease(const SignedReleaseParts& parts, const TrustContext& context);

// Check 6: kAccepted, or kRollback (with `why`) when the statement's version
// is below min_version, or below the installed or highest installed version
// without the statement's leave to downgrade.
int CheckRollback(const ReleaseStatement& statement, const TrustContext& context, std::string& why);

// The roots of a build: hexadecimal keys separated by ";", "," or blanks.
// False when a word is not 64 hexadecimal digits.
bool ParseRootKeys(const std::string& text, std::vector<PublicKey>& keys);

}  // namespace zemora
