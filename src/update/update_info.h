// The parsed update info as plain data: what the reply offers and what the
// download agent then chooses from.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "trust/signed_release.h"
#include "update/update_item.h"

namespace zemora {

struct UpdateInfo {
  UpdateItem appIncremental;             // from the element "increment"
  UpdateItem appFull;                    // from the root's own "url" and "md5"
  std::vector<ChecksumEntry> checksums;  // what the increment expects installed
  int32_t engineAvailable = 0;           // no reply offers the engine: always 0
  int32_t appAvailable = 0;
  // 1: take the full package; 0: try the increment first.
  int32_t useFullPackage = 0;
  int32_t versionCode = 0;  // the offered application version
  // Each place's version_code as the reply gave it, for the signed check.
  std::optional<int32_t> fullVersionCode;
  std::optional<int32_t> incrementVersionCode;
  SignedReleaseParts signedRelease;
};

}  // namespace zemora
