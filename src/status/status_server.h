// The named-pipe server the parent application follows an update run through:
// a status thread accepts one client at a time and answers its requests for
// the track states, while the update run pushes status packets down the same
// pipe. The status thread holds a share of the server, so a thread that
// outlives the teardown's wait still finds everything it uses.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <cstdint>
#include <string>

#include "base/handles.h"
#include "status/status_host_link.h"
#include "status/status_interfaces.h"

namespace zemora {

class StatusServer : public std::enable_shared_from_this<StatusServer> {
 public:
  // `firstClientWaitMs`: how long StartThread gives a client that is already
  // waiting to connect, so that it sees the run's first packet.
  StatusServer(IStatusHost& host, DWORD threadStopWaitMs, DWORD firstClientWaitMs);
  // Runs the teardown; the write lock goes with the object.
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // Starts the status thread and returns once a client is connected, the
  // thread has ended, or firstClientWaitMs has passed.
  void StartThread();
  // Tells the status thread to stop, waits up to threadStopWaitMs for it and
  // closes every handle of the server. A thread that does not end in time is
  // cut off from the host and closes the pipe itself once it wakes. Safe to
  // call more than once.
  void Stop();
  bool IsOpen() const;
  bool SendStatus(int32_t code);
  bool SendStatus(int32_t code, int32_t parameter);
  bool WritePacket(const void* payload, uint32_t size);

  // The pipe name the status thread serves: "lp", or the default name.
  std::wstring PipeName() const;
  // True while any handle of the server is open; none is after Stop().
  bool HoldsAnyHandle() const;

 private:
  struct ReadResult {
    BOOL result = FALSE;  // what the failing call returned (TRUE on success)
    DWORD error = 0;      // its system error code
    DWORD bytes = 0;      // bytes that arrived
  };

  // Takes a heap-allocated share of the server, which the thread releases.
  static DWORD WINAPI ThreadEntry(void* share);
  DWORD Serve();
  // Creates the pipe instance; false (logged, result code 2) when it fails.
  bool CreatePipeInstance(const std::wstring& name);
  // Starts the overlapped connect and waits for a client or the stop request.
  bool WaitForClient();
  // Answers requests until the client goes away or the channel stops.
  void ServeClient();
  // One request: false when the connection must end.
  bool ServeRequest(uint8_t* stackBuffer);
  // Reads exactly `size` bytes, across as many reads as the client needs.
  ReadResult ReadExactly(uint8_t* buffer, DWORD size);
  // One overlapped read on the event; success with 0 bytes once stopping.
  ReadResult ReadOnce(uint8_t* buffer, DWORD size);
  enum class IoWait { Completed, Stopped, Failed };
  // Waits for the pending I/O on `overlapped` or the stop request. Unless it
  // completed, the I/O is cancelled and drained before returning; Failed
  // comes with the wait's system error.
  IoWait WaitForIo(HANDLE ioEvent, OVERLAPPED& overlapped, DWORD* waitError);
  // Writes all of `bytes` to the pipe; the caller holds the write lock.
  bool WriteLocked(const void* bytes, DWORD size, DWORD* error);
  // Closes the pipe instance under the write lock. `dropClient` first cuts
  // the client off, so that the instance is gone even if it keeps its end.
  void ClosePipe(bool dropClient = false);
  bool Stopping() const { return stopFlag.load() != 0; }

  StatusHostLink host;
  const DWORD threadStopWaitMs;
  // Replaced and closed only under the write lock; the status thread may read
  // it without the lock because no other thread changes it while it runs.
  UniqueFile pipe;
  UniqueHandle thread;
  // Manual-reset event for the overlapped connect and reads.
  UniqueHandle event;
  std::atomic<int32_t> stopFlag{0};
  CriticalSection writeLock;
  // Set by the teardown so that every wait of the status thread wakes up,
  // whatever it is waiting for at that moment.
  UniqueHandle stopEvent;
  // Set once the first client is connected or the status thread gave up.
  UniqueHandle firstClientEvent;
  const DWORD firstClientWaitMs;
  // Tells waiting clients that an instance listens; the status thread's own.
  UniqueHandle readyEvent;
  // Completion event of packet writes; used under the write lock only.
  UniqueHandle writeEvent;
  // Mirrors pipe.valid() for readers that do not take the lock.
  std::atomic<bool> pipeOpen{false};
  // A status thread that did not end in time keeps the handles it uses; they
  // close when it ends and releases its share.
  bool threadAbandoned = false;
};

}  // namespace zemora
