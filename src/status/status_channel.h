// The status channel the update run owns: the status pipe server behind the
// run's interface. Destroying it stops the server; a status thread that
// outlives that keeps its own share of the server, never this object.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "status/status_interfaces.h"

namespace zemora {

class StatusServer;

class StatusChannel : public IStatusChannel {
 public:
  // `threadStopWaitMs`: how long the teardown waits for the status thread;
  // `firstClientWaitMs`: how long the start waits for a client to connect.
  explicit StatusChannel(IStatusHost& host, DWORD threadStopWaitMs = 5000,
                         DWORD firstClientWaitMs = 500);
  ~StatusChannel() override;
  StatusChannel(const StatusChannel&) = delete;
  StatusChannel& operator=(const StatusChannel&) = delete;

  void StartThread() override;
  // Tells the status thread to stop, waits for it and closes every handle of
  // the channel. Safe to call more than once.
  void Stop() override;
  bool IsOpen() const override;
  bool SendStatus(int32_t code) override;
  bool SendStatus(int32_t code, int32_t parameter) override;
  bool WritePacket(const void* payload, uint32_t size) override;

  // The pipe name the status thread serves: "lp", or the default name.
  std::wstring PipeName() const;
  // True while any handle of the channel is open; none is after Stop().
  bool HoldsAnyHandle() const;

 private:
  std::shared_ptr<StatusServer> server;
};

}  // namespace zemora
