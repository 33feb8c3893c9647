// The trust this build was configured with (CMake cache variables, never the
// environment: whoever sets a user's environment must not pick the keys).
#pragma once

#include <vector>

#include "trust/release_documents.h"

namespace zemora {

// The compiled-in root keys; empty in a build without keys.
const std::vector<PublicKey>& CompiledRootKeys();

// Whether unsigned replies are refused from the first check.
bool SignaturesRequired();

}  // namespace zemora
