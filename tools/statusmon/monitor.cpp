/*
 * Connects statusmon to the updater's status pipe and turns what it sees into an exit code.
 * RunMonitor copies the options into the client's follow settings and gives the client callbacks
 * that print each event through MonitorOutput. Every status packet also goes to RunVerdict, which
 * keeps whether any status came and whether the latest deciding packet was a success.
 */
#include "monitor.h"

#include "status/status_codes.h"

namespace zemora {

using statusclient::FollowEnd;
using statusclient::StatusPacket;

void RunVerdict::See(const StatusPacket& packet) {
  int32_t code = packet.code;
  // Replies to our own requests say nothing about the run's end.
  if (status::IsStateRequest(code)) return;
  // Any packet that is not a reply to a state request sets this, even one that decides nothing, so
  // a run that only reports progress ends as a failure rather than as nothing seen.
  statusSeen = true;
  // 2018 hands the installer to us: the updater's part ended well.
  bool success = code == status::kNoAppUpdate || code == status::kFullInstallerReady ||
                 (code == status::kInstallEnded && packet.parameter == 1);
  bool failure = code == status::kCheckFailed ||
                 (code == status::kDownloadEnded && packet.parameter != 1) ||
                 (code == status::kInstallEnded && packet.parameter != 1);
  // The last word counts: a relaunched updater may fail what its first copy began.
  if (success) succeeded = true;
  if (failure) succeeded = false;
}

MonitorExit RunVerdict::Exit() const {
  // succeeded takes precedence over statusSeen; nothing seen is possible only when every packet
  // that came was a reply to a state request.
  if (succeeded) return kExitSuccess;
  return statusSeen ? kExitFailure : kExitNothingSeen;
}

const char* RunVerdict::Outcome() const {
  switch (Exit()) {
    case kExitSuccess: return "success";
    case kExitFailure: return "failure";
    default: return "nothing seen";
  }
}

int RunMonitor(const MonitorOptions& options, MonitorOutput& output) {
  statusclient::FollowOptions follow;
  follow.pipe = options.pipe;
  follow.waitMs = options.waitMs;
  follow.pollMs = options.pollMs;
  follow.followRelaunch = options.follow;
  RunVerdict verdict;
  statusclient::FollowEvents events;
  events.connected = [&](const std::wstring& pipe) { output.Connected(pipe); };
  events.noServer = [&](const std::wstring& pipe, uint32_t error) { output.NoServer(pipe, error); };
  events.packet = [&](const StatusPacket& packet) {
    verdict.See(packet);
    output.Packet(packet);
    return true;
  };
  events.badPacket = [&] { output.BadPacket(); };
  events.closed = [&] { output.Closed(); };
  statusclient::StatusPipeClient client;
  FollowEnd end = client.Follow(follow, events);
  // Untrusted is reported the same way as NoServer, with exit code 3, and the verdict is not
  // consulted.
  if (end == FollowEnd::NoServer || end == FollowEnd::Untrusted) {
    output.End("no server", kExitNoServer);
    return kExitNoServer;
  }
  MonitorExit exit = verdict.Exit();
  output.End(verdict.Outcome(), exit);
  return exit;
}

}  // namespace zemora
