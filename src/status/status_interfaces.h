// What the update run and the status pipe server see of each other: the
// channel the run sends its packets through, and the run's side that the
// status thread reads and reports to. Tests give doubles of either.
#pragma once

#include <cstdint>
#include <string>

namespace zemora {

// The status pipe server and its thread.
class IStatusChannel {
 public:
  virtual ~IStatusChannel() = default;
  // Clears the stop flag and starts the status thread.
  virtual void StartThread() = 0;
  // Sets the stop flag, closes the event and the pipe, waits up to 5000 ms for
  // the thread and closes its handle. Safe to call more than once.
  virtual void Stop() = 0;
  // True while a pipe instance exists.
  virtual bool IsOpen() const = 0;
  // 5-byte and 9-byte status packets; false (silently) while no pipe exists.
  virtual bool SendStatus(int32_t code) = 0;
  virtual bool SendStatus(int32_t code, int32_t parameter) = 0;
  // True only when the size word and the whole payload were written.
  virtual bool WritePacket(const void* payload, uint32_t size) = 0;
};

// What the status thread reads and writes of the update run.
class IStatusHost {
 public:
  virtual ~IStatusHost() = default;
  // The option "lp", empty when not given.
  virtual std::wstring PipeNameOption() const = 0;
  virtual int32_t EngineState() const = 0;
  virtual int32_t AppState() const = 0;
  // Stores a result code from the status thread (2: the pipe cannot be created).
  virtual void StoreResultCode(int32_t code) = 0;
};

}  // namespace zemora
