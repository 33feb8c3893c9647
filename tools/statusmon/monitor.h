// The monitoring loop: connect, print every packet, poll the states, and
// tell from the packets how the run went.
#pragma once

#include "monitor_output.h"
#include "options.h"
#include "status_client.h"

namespace zemora {

enum MonitorExit {
  kExitSuccess = 0,
  kExitFailure = 1,
  kExitNothingSeen = 2,
  kExitNoServer = 3,
  kExitBadOptions = 4,
};

// How the run went, from the status packets seen so far.
class RunVerdict {
 public:
  void See(const statusclient::StatusPacket& packet);
  MonitorExit Exit() const;
  const char* Outcome() const;

 private:
  bool statusSeen = false;
  bool succeeded = false;
};

// Runs until the pipe closes (and, with --follow, no new updater comes);
// returns the exit code.
int RunMonitor(const MonitorOptions& options, MonitorOutput& output);

}  // namespace zemora
