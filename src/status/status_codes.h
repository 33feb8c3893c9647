// The codes of the status pipe: the status packets the updater sends to the
// parent application, the requests it answers, and the track states those
// answers carry. Peers depend on each value.
#pragma once

#include <cstdint>

namespace zemora {

enum TrackState : int32_t {
  Idle = 0,
  Checking = 1,
  CheckFailed = 2,
  NoUpdate = 3,
  Downloading = 4,
  DownloadFailed = 5,
  Installing = 6,
  Installed = 7,
  InstallFailed = 8,
};

namespace status {
constexpr int32_t kEngineStateRequest = 1008;
constexpr int32_t kAppStateRequest = 1009;
constexpr int32_t kQuerying = 2003;
constexpr int32_t kCheckFailed = 2006;
constexpr int32_t kDownloading = 2009;
constexpr int32_t kDownloadEnded = 2010;
constexpr int32_t kNoEngineUpdate = 2011;
constexpr int32_t kNoAppUpdate = 2012;
constexpr int32_t kInstallStarts = 2015;
constexpr int32_t kInstallEnded = 2016;
constexpr int32_t kDiscarded = 2017;
constexpr int32_t kFullInstallerReady = 2018;
constexpr int32_t kRelaunching = 2019;

// The state requests, whose replies carry the same code.
constexpr bool IsStateRequest(int32_t code) {
  return code == kEngineStateRequest || code == kAppStateRequest;
}
}  // namespace status

}  // namespace zemora
