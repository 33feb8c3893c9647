/*
 * Checks a reply's signed release, then narrows its offers to what the statement carries.
 * PassReleaseGate takes CheckSignedRelease's verdict; an accepted unsigned reply passes unchanged,
 * while a signed one goes through MatchOffers and then the rollback check, each only while an
 * application is still offered. MatchOffers records the signed facts of each kept package in the
 * gate and empties the offers it drops.
 */
#include "update/release_gate.h"


#include "base/text.h"
#include "log/log.h"
#include "trust/report_codes.h"

namespace zemora {

namespace {

// The reply's hexadecimal md5 is folded to lower case before being compared with the statement's;
// only the ASCII letters A to Z change.
std::string LowerNarrow(const std::wstring& text) {
  std::string narrow = WideToUtf8(text);
  for (char& c : narrow) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return narrow;
}

SignedPackageFacts FactsOf(const StatementPackage& package) {
  return SignedPackageFacts{true, package.sha256, package.size, package.md5};
}

// Without an increment, the installed-file checksums are of no use and only the full package can
// be fetched.
void DropIncrement(UpdateInfo& info) {
  info.appIncremental = UpdateItem();
  info.checksums.clear();
  info.useFullPackage = 1;
}

// Check 5: each offer the reply makes equals the statement's, or is dropped
// when the statement does not carry its kind.
int MatchOffers(UpdateInfo& info, const ReleaseStatement& statement, const TrustContext& context,
                ReleaseGate& gate) {
  // Only the version codes the reply gives are compared; an absent one is not a mismatch.
  if ((info.fullVersionCode && *info.fullVersionCode != statement.versionCode) ||
      (info.incrementVersionCode && *info.incrementVersionCode != statement.versionCode)) {
    Log(Error, "signed release refused: version_code differs from the statement's %d",
        static_cast<int>(statement.versionCode));
    return trust_report::kReplyDiffers;
  }
  if (!info.appIncremental.url.empty()) {
    std::string md5 = LowerNarrow(info.appIncremental.md5);
    bool carried = false;
    const StatementPackage* match = nullptr;
    for (const StatementPackage& package : statement.packages) {
      if (!package.increment) continue;
      carried = true;
      if (package.md5 == md5) match = &package;
    }
    // A statement that carries increments but none with this md5 refuses the whole reply; one that
    // carries no increment only drops it.
    if (carried && !match) {
      Log(Error, "signed release refused: increment md5 differs from the statement's");
      return trust_report::kReplyDiffers;
    }
    // The increment is also dropped when its base is not the installed version; with no installed
    // version known, the base goes unchecked.
    if (!match) {
      Log(Error, "increment not taken: the statement carries none");
      DropIncrement(info);
    } else if (context.hasInstalledVersion &&
               CompareVersions(match->base, context.installedVersion) != 0) {
      Log(Error, "increment not taken: its base %s is not the installed version",
          VersionText(match->base).c_str());
      DropIncrement(info);
    } else {
      gate.increment = FactsOf(*match);
    }
  }
  if (!info.appFull.url.empty()) {
    const StatementPackage* full = nullptr;
    for (const StatementPackage& package : statement.packages) {
      // With several full packages in the statement, the last one listed is taken.
      if (!package.increment) full = &package;
    }
    if (full && full->md5 != LowerNarrow(info.appFull.md5)) {
      Log(Error, "signed release refused: md5 differs from the statement's");
      return trust_report::kReplyDiffers;
    }
    if (full) {
      gate.full = FactsOf(*full);
    } else {
      Log(Error, "full package not taken: the statement carries none");
      info.appFull = UpdateItem();
    }
  }
  // Recomputed from what survived, since an offer dropped above may leave nothing available.
  info.appAvailable = gate.full.present || gate.increment.present ? 1 : 0;
  if (!gate.increment.present) info.useFullPackage = 1;
  return trust_report::kAccepted;
}

}  // namespace

ReleaseGate PassReleaseGate(UpdateInfo& info, const TrustContext& context) {
  ReleaseGate gate;
  TrustVerdict verdict = CheckSignedRelease(info.signedRelease, context);
  gate.report = verdict.report;
  if (verdict.report != trust_report::kAccepted) {
    Log(Error, "signed release refused (%d): %s", verdict.report, verdict.why.c_str());
    return gate;
  }
  // An accepted unsigned reply keeps every offer and records no epoch, serial or package facts.
  if (!verdict.signedReply) return gate;
  gate.signedReply = true;
  gate.epoch = verdict.epoch;
  gate.serial = verdict.serial;
  gate.statement = verdict.statement;
  if (info.appAvailable) {
    gate.report = MatchOffers(info, verdict.statement, context, gate);
    if (gate.report != trust_report::kAccepted) return gate;
  }
  // Tested again because MatchOffers may have dropped every offer, and a reply with nothing left
  // skips the rollback check.
  if (info.appAvailable) {
    std::string why;
    gate.report = CheckRollback(verdict.statement, context, why);
    if (gate.report != trust_report::kAccepted) {
      Log(Error, "signed release refused (%d): %s", gate.report, why.c_str());
      return gate;
    }
  }
  Log(Error, "signed release %s accepted: serial %llu, key epoch %u",
      VersionText(verdict.statement.version).c_str(), static_cast<unsigned long long>(gate.serial),
      static_cast<unsigned>(gate.epoch));
  return gate;
}

}  // namespace zemora
