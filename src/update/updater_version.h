// This updater's own version, sent with the update-info query and compared
// with the versions a reply offers. The code is a build setting, so that each
// release's Update.exe carries its own.
#pragma once

namespace zemora {

constexpr int kUpdaterVersionCode = ZEMORA_VERSION_CODE;
constexpr char kUpdaterVersionName[] = "general";

}  // namespace zemora
