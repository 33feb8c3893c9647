// This updater's own version, sent with the update-info query and compared
// with the versions a reply offers.
#pragma once

namespace zemora {

// A build setting (ZEMORA_VERSION_CODE), so that each release's Update.exe
// carries its own; defined in one small object, which a build of another
// release's updater replaces.
extern const int kUpdaterVersionCode;
constexpr char kUpdaterVersionName[] = "general";

}  // namespace zemora
