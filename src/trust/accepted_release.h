// The release statement this run accepted, for the install that follows it
// in the same process (the install itself reads no reply).
#pragma once

#include "trust/release_documents.h"

namespace zemora {

void SetAcceptedRelease(const ReleaseStatement& statement);
void ClearAcceptedRelease();

// The accepted statement's version; false when this run accepted none.
bool AcceptedReleaseVersion(Version& version);

// True when the accepted statement lets the installed version go down to
// `version` (its version, with leave to downgrade).
bool AcceptedReleaseAllowsDowngradeTo(const Version& version);

}  // namespace zemora
