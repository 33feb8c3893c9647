/*
 * Keeps one process-wide accepted release statement in a function-local static: SetAcceptedRelease
 * fills it, ClearAcceptedRelease resets it, and both queries report nothing while none is present.
 */
#include "trust/accepted_release.h"

namespace zemora {

namespace {

struct Accepted {
  bool present = false;
  ReleaseStatement statement;
};

Accepted& TheAccepted() {
  static Accepted accepted;
  return accepted;
}

}  // namespace

void SetAcceptedRelease(const ReleaseStatement& statement) {
  TheAccepted().statement = statement;
  TheAccepted().present = true;
}

void ClearAcceptedRelease() { TheAccepted() = Accepted(); }

bool AcceptedReleaseVersion(Version& version) {
  if (!TheAccepted().present) return false;
  version = TheAccepted().statement.version;
  return true;
}

// Only the exact accepted version qualifies, and only when its statement grants a downgrade.
bool AcceptedReleaseAllowsDowngradeTo(const Version& version) {
  const Accepted& accepted = TheAccepted();
  return accepted.present && accepted.statement.downgrade &&
         CompareVersions(accepted.statement.version, version) == 0;
}

}  // namespace zemora
