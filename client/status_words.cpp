/*
 * Maps status codes, track states and window outcomes to fixed English texts held in one array
 * indexed by TextId. StatusText and OutcomeText only choose a TextId, and Text turns an id into
 * its string, as DescribeStatus does for both steps at once. Each unknown code, state or outcome
 * gets a fallback text rather than an error, and Text clamps an out-of-range id to the first
 * entry, so no lookup returns null.
 */
#include "status_words.h"

#include "status/status_codes.h"
#include "zemora_status.h"

namespace statusclient {

namespace {

// The one table to translate; in the order of TextId.
const wchar_t* const kTexts[] = {
    L"Zemora update",                                        // WindowTitle
    L"Waiting for the updater\x2026",                        // Waiting
    L"The updater is not running.",                          // NoUpdater
    L"The updater could not be trusted and was ignored.",    // UntrustedUpdater
    L"Checking for updates\x2026",                           // Checking
    L"Zemora could not check for updates.",                  // CheckFailed
    L"Downloading the update\x2026",                         // Downloading
    L"The update is downloaded and verified.",               // Downloaded
    L"The update could not be downloaded.",                  // DownloadFailed
    L"The flashing engine is up to date.",                   // NoEngineUpdate
    L"Zemora is up to date.",                                // UpToDate
    L"Installing the update\x2026",                          // Installing
    L"The new version is installed.",                        // Installed
    L"The update could not be installed.",                   // InstallFailed
    L"This version of Zemora has been withdrawn.",           // Discarded
    L"The installer of the new version is ready.",           // InstallerHandedOver
    L"Starting the new updater\x2026",                       // UpdaterRelaunching
    L"The update has not started yet.",                      // NotStarted
    L"Restart now",                                          // RestartNow
    L"Close",                                                // Close
    L"Zemora could not be restarted.",                       // RestartFailed
    L"The updater reported something unknown.",              // UnknownStatus
    L"The updater ended before the update was done.",        // UpdaterEnded
    L"There is no update run to follow.",                    // OutcomeNoUpdater
    L"There is nothing to install.",                         // OutcomeUpToDate
    L"Restart Zemora to use the new version.",               // OutcomeInstalled
    L"The installer is ready to run.",                       // OutcomeHandedOver
    L"Zemora keeps the version it has.",                     // OutcomeFailed
    L"The update goes on without this window.",              // OutcomeClosed
};
// This catches a missing or extra entry at compile time but not two swapped ones, so the entries
// must stay in TextId order by hand.
static_assert(sizeof kTexts / sizeof kTexts[0] == static_cast<int>(TextId::Count),
              "one text per TextId");

// Turns the track state carried by a state reply into its text; Idle reads as not started, and any
// state not listed reads as unknown.
TextId StateText(int32_t state) {
  switch (state) {
    case zemora::Idle: return TextId::NotStarted;
    case zemora::Checking: return TextId::Checking;
    case zemora::CheckFailed: return TextId::CheckFailed;
    case zemora::NoUpdate: return TextId::UpToDate;
    case zemora::Downloading: return TextId::Downloading;
    case zemora::DownloadFailed: return TextId::DownloadFailed;
    case zemora::Installing: return TextId::Installing;
    case zemora::Installed: return TextId::Installed;
    case zemora::InstallFailed: return TextId::InstallFailed;
  }
  return TextId::UnknownStatus;
}

}  // namespace

const wchar_t* Text(TextId id) {
  int index = static_cast<int>(id);
  // An out-of-range id, including Count itself, falls back to the window title instead of reading
  // past the array.
  if (index < 0 || index >= static_cast<int>(TextId::Count)) index = 0;
  return kTexts[index];
}

// A restart shares the sentence of a plain install. ZEMORA_PROGRESS_FAILED and any unlisted value
// both fall through to the failure sentence.
TextId OutcomeText(int32_t outcome) {
  switch (outcome) {
    case ZEMORA_PROGRESS_NO_UPDATER: return TextId::OutcomeNoUpdater;
    case ZEMORA_PROGRESS_UP_TO_DATE: return TextId::OutcomeUpToDate;
    case ZEMORA_PROGRESS_INSTALLED:
    case ZEMORA_PROGRESS_RESTARTED: return TextId::OutcomeInstalled;
    case ZEMORA_PROGRESS_HANDED_OVER: return TextId::OutcomeHandedOver;
    case ZEMORA_PROGRESS_CLOSED: return TextId::OutcomeClosed;
  }
  return TextId::OutcomeFailed;
}

// Covers both status packets and the replies to the two state requests, whose parameter is a track
// state rather than a result flag.
TextId StatusText(int32_t code, int32_t parameter) {
  namespace status = zemora::status;
  switch (code) {
    case status::kEngineStateRequest:
      // The engine track never downloads; its "no update" is not the app's.
      return parameter == zemora::NoUpdate ? TextId::NoEngineUpdate : StateText(parameter);
    case status::kAppStateRequest: return StateText(parameter);
    case status::kQuerying: return TextId::Checking;
    case status::kCheckFailed: return TextId::CheckFailed;
    case status::kDownloading: return TextId::Downloading;
    // Parameter 1 means success; any other value, including 0 from a packet without a parameter,
    // reads as failure.
    case status::kDownloadEnded: return parameter == 1 ? TextId::Downloaded : TextId::DownloadFailed;
    case status::kNoEngineUpdate: return TextId::NoEngineUpdate;
    case status::kNoAppUpdate: return TextId::UpToDate;
    case status::kInstallStarts: return TextId::Installing;
    // The same rule as a download's end: only 1 counts as installed.
    case status::kInstallEnded: return parameter == 1 ? TextId::Installed : TextId::InstallFailed;
    case status::kDiscarded: return TextId::Discarded;
    case status::kFullInstallerReady: return TextId::InstallerHandedOver;
    case status::kRelaunching: return TextId::UpdaterRelaunching;
  }
  // Codes outside this list, including kind-0 requests other than the two state replies, read as
  // unknown.
  return TextId::UnknownStatus;
}

}  // namespace statusclient
