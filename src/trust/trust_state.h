// What the updater remembers per user about signed releases, under
// HKCU\Software\Varnholt\Zemora\UpdateTrust, and the installed version it
// compares offers with.
#pragma once

#include <cstdint>

#include "trust/release_check.h"
#include "trust/version.h"

namespace zemora {

// Missing or mistyped values read as nothing remembered.
RememberedTrust LoadRememberedTrust();

// After a signed reply was accepted: SignedSeen, and KeyEpoch and
// StatementSerial raised to the reply's (never lowered). False when a value
// could not be written.
bool RememberAcceptedRelease(uint32_t epoch, uint64_t serial);

// After a successful install: HighestVersion raised to `version`.
bool RememberInstalledVersion(const Version& version);

// The "Version" value of HKCU\Software\Varnholt\Zemora; false when absent or
// not a version.
bool ReadInstalledVersion(Version& version);

}  // namespace zemora
