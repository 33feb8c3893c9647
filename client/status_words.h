// Every text the status client shows a user: what each status code and track
// state means, and the progress window's labels. All of it is in one table
// (status_words.cpp), so that a vendor translates one file.
#pragma once

#include <cstdint>

namespace statusclient {

enum class TextId {
  WindowTitle,
  Waiting,
  NoUpdater,
  UntrustedUpdater,
  Checking,
  CheckFailed,
  Downloading,
  Downloaded,
  DownloadFailed,
  NoEngineUpdate,
  UpToDate,
  Installing,
  Installed,
  InstallFailed,
  Discarded,
  InstallerHandedOver,
  UpdaterRelaunching,
  NotStarted,
  RestartNow,
  Close,
  RestartFailed,
  UnknownStatus,
  UpdaterEnded,
  OutcomeNoUpdater,
  OutcomeUpToDate,
  OutcomeInstalled,
  OutcomeHandedOver,
  OutcomeFailed,
  OutcomeClosed,
  Count,
};

// The text of `id`; never null.
const wchar_t* Text(TextId id);
// Which text says what a status packet, or a state reply (1008, 1009 with
// the track state as parameter), means.
TextId StatusText(int32_t code, int32_t parameter);
// The sentence that closes a run with `outcome` (ZEMORA_PROGRESS_*).
TextId OutcomeText(int32_t outcome);
inline const wchar_t* DescribeStatus(int32_t code, int32_t parameter) {
  return Text(StatusText(code, parameter));
}

}  // namespace statusclient
