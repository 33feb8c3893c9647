// Reading the update-info reply: its XML text, refused when hostile, turned
// into the plain UpdateInfo that the download agent takes.
#pragma once

#include <cstdint>
#include <string>

#include "update/update_info.h"

namespace zemora {

struct UpdateInfoParse {
  // 0 when the text has no root element; otherwise 1, or appAvailable where
  // the full part is incomplete.
  int32_t result = 0;
  bool discarded = false;  // the reply says this updater is withdrawn
  UpdateInfo info;         // left empty when nothing could be read
};

// `updateInfoGiven`: the reply was saved by an earlier updater, so its
// versions are taken as they are rather than compared with this one's.
UpdateInfoParse ParseUpdateInfoText(const std::string& text, bool updateInfoGiven);

}  // namespace zemora
