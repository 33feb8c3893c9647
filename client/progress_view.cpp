/*
 * Turns updater packets, state replies and the end of a follow into a ProgressView, with no window
 * involved. ApplyPacket handles the packet codes and hands state replies to ApplyAppState;
 * ApplyEnd covers a follow that stops before any outcome. Finish is the one place that sets an
 * outcome, and after it only a relaunch packet can reopen the view.
 */
#include "progress_view.h"

#include "status/status_codes.h"

namespace statusclient {

namespace {

// Only an installed outcome offers "Restart now", and it also fills the bar to 100; failures and
// other outcomes leave the percent where it was.
void Finish(ProgressView& view, int32_t outcome) {
  view.finished = true;
  view.outcome = outcome;
  view.marquee = false;
  view.restartOffered = outcome == ZEMORA_PROGRESS_INSTALLED;
  if (view.restartOffered) view.percent = 100;
}

// A state reply tells where the run is when packets went by unseen; the
// packets themselves say more, so it only fills in what they have not.
void ApplyAppState(ProgressView& view, int32_t state) {
  switch (state) {
    case zemora::Checking:
      // Replies only move the view forward: a Checking reply while the view already shows
      // Downloading leaves Downloading in place.
      if (view.state == TextId::Waiting) view.state = TextId::Checking;
      break;
    case zemora::Downloading:
      if (view.state == TextId::Waiting || view.state == TextId::Checking) {
        view.state = TextId::Downloading;
      }
      break;
    case zemora::Installing:
      // A relaunch message already on screen is kept, but the bar switches to marquee either way.
      view.state = view.state == TextId::UpdaterRelaunching ? view.state : TextId::Installing;
      view.marquee = true;
      break;
    case zemora::Installed:
      view.state = TextId::Installed;
      Finish(view, ZEMORA_PROGRESS_INSTALLED);
      break;
    case zemora::NoUpdate:
      view.state = TextId::UpToDate;
      Finish(view, ZEMORA_PROGRESS_UP_TO_DATE);
      break;
    case zemora::CheckFailed:
    case zemora::DownloadFailed:
    case zemora::InstallFailed:
      view.state = StatusText(zemora::status::kAppStateRequest, state);
      Finish(view, ZEMORA_PROGRESS_FAILED);
      break;
  }
}

}  // namespace

void ApplyPacket(ProgressView& view, int32_t code, int32_t parameter) {
  namespace status = zemora::status;
  // What follows an outcome (the engine's "no update", replies to polls)
  // does not change it; a relaunch announced after it does.
  if (view.finished && code != status::kRelaunching) return;
  switch (code) {
    case status::kEngineStateRequest:
    case status::kNoEngineUpdate:
      return;
    case status::kAppStateRequest:
      ApplyAppState(view, parameter);
      return;
    case status::kDownloading:
      view.state = TextId::Downloading;
      view.marquee = false;
      // Clamped into the bar's range: -5 becomes 0 and 130 becomes 100.
      view.percent = parameter < 0 ? 0 : parameter > 100 ? 100 : parameter;
      return;
    case status::kDownloadEnded:
      view.state = StatusText(code, parameter);
      // A parameter of 1 is a good download; the view stays unfinished because the install
      // follows. Any other value ends the run as failed.
      if (parameter == 1) {
        view.percent = 100;
      } else {
        Finish(view, ZEMORA_PROGRESS_FAILED);
      }
      return;
    case status::kInstallStarts:
    case status::kRelaunching:
      // A relaunch or a new install clears an earlier outcome and withdraws the restart offer, so
      // the updater that comes back starts from an open view.
      view.finished = false;
      view.restartOffered = false;
      view.state = StatusText(code, parameter);
      view.marquee = true;
      return;
    case status::kInstallEnded:
      view.state = StatusText(code, parameter);
      Finish(view, parameter == 1 ? ZEMORA_PROGRESS_INSTALLED : ZEMORA_PROGRESS_FAILED);
      return;
    case status::kCheckFailed:
      view.state = TextId::CheckFailed;
      Finish(view, ZEMORA_PROGRESS_FAILED);
      return;
    case status::kNoAppUpdate:
      view.state = TextId::UpToDate;
      Finish(view, ZEMORA_PROGRESS_UP_TO_DATE);
      return;
    case status::kFullInstallerReady:
      view.state = TextId::InstallerHandedOver;
      Finish(view, ZEMORA_PROGRESS_HANDED_OVER);
      return;
    default:
      // Any other code only changes the words shown; bar, outcome and restart offer stay as they
      // were.
      view.state = StatusText(code, parameter);
      return;
  }
}

void ApplyEnd(ProgressView& view, FollowEnd end) {
  // Once an outcome exists, the end of the follow is expected and changes nothing.
  if (view.finished) return;
  switch (end) {
    case FollowEnd::NoServer:
      view.state = TextId::NoUpdater;
      Finish(view, ZEMORA_PROGRESS_NO_UPDATER);
      return;
    case FollowEnd::Untrusted:
      view.state = TextId::UntrustedUpdater;
      // An untrusted updater counts as no updater for the outcome, but shows its own text.
      Finish(view, ZEMORA_PROGRESS_NO_UPDATER);
      return;
    default:
      // The updater went away without an outcome: a crash or a lost relaunch.
      view.state = TextId::UpdaterEnded;
      Finish(view, ZEMORA_PROGRESS_FAILED);
      return;
  }
}

}  // namespace statusclient
