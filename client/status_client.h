// The status client library: what the main application needs to follow an
// update run on the updater's status pipe (connect, ask the track states,
// receive packets through a callback, follow a relaunched updater). It lives
// at the top of the tree, apart from the updater's sources, because it ships
// to another program: this header and status_client.cpp are all there is, and
// the only updater headers they use are the wire format (status/packet.h), the
// codes (status/status_codes.h) and the handle owners (base/handles.h), all
// three header-only. statusmon is built on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <windows.h>

#include "status/packet.h"
#include "status/status_codes.h"

namespace statusclient {

// Waits that never time out.
constexpr uint32_t kWaitForever = 0xFFFFFFFF;

struct StatusPacket {
  uint32_t size = 0;  // payload size
  uint8_t kind = 0;
  int32_t code = 0;
  int32_t parameter = 0;
  bool hasParameter = false;  // payload of 9 bytes or more
};

// Untrusted: a process of another user serves the name; nothing it says is read.
enum class ConnectResult { Connected, NoServer, Failed, Untrusted };
// Cancelled: Cancel was called.
enum class ReadResult { Packet, Timeout, Closed, BadPacket, Cancelled };

// "\\.\pipe\NAME" for a bare NAME; full names are kept.
std::wstring FullPipeName(const std::wstring& name);

// True when the process at the server end of `pipe` runs as the user whose
// SID `userSid` points to.
bool ServerRunsAs(HANDLE pipe, const void* userSid);

// What Follow reports, each optional. `packet` returns false to stop.
// `noServer` also reports a server of another user, with ERROR_ACCESS_DENIED.
struct FollowEvents {
  std::function<void(const std::wstring& pipe)> connected;
  std::function<void(const std::wstring& pipe, uint32_t systemError)> noServer;
  std::function<bool(const StatusPacket& packet)> packet;
  std::function<void()> badPacket;
  std::function<void()> closed;
};

struct FollowOptions {
  std::wstring pipe = zemora::kDefaultStatusPipeName;  // bare or full name
  uint32_t waitMs = 10000;  // for the pipe at the start and after a relaunch
  uint32_t pollMs = 0;      // ask both states this often; 0: never
  bool followRelaunch = true;
};

enum class FollowEnd {
  NoServer,   // no pipe within waitMs at the start
  Closed,     // the run is over (or its new updater did not come)
  BadPacket,  // the stream cannot be trusted any more
  Stopped,    // the packet callback said so, or Cancel was called
  Untrusted,  // a process of another user serves the pipe
};

// One connection to the pipe at a time. Overlapped I/O inside, so that a
// pending read never holds up a request written meanwhile. Not for use from
// two threads at once.
class StatusPipeClient {
 public:
  StatusPipeClient();
  ~StatusPipeClient();
  StatusPipeClient(const StatusPipeClient&) = delete;
  StatusPipeClient& operator=(const StatusPipeClient&) = delete;

  // Tries until the server accepts or `waitMs` has passed, waiting for the
  // updater's signal that an instance listens rather than polling. Connects
  // at identification level and only to a server of this process's user.
  // `systemError` gets the system error of the last attempt.
  ConnectResult Connect(const std::wstring& pipeName, uint32_t waitMs,
                        uint32_t* systemError = nullptr);
  bool Connected() const;
  // Waits up to `timeoutMs` (kWaitForever allowed) for the next whole packet.
  // Closed: the server closed the pipe (or a read failed); BadPacket: a size
  // outside 5 .. 10,485,760, after which the stream cannot be trusted.
  ReadResult ReadPacket(StatusPacket* packet, uint32_t timeoutMs);
  // A request with kind 0 and `code`; status::kEngineStateRequest and
  // status::kAppStateRequest are answered with a packet of the same code
  // whose parameter is the track state.
  bool SendRequest(int32_t code);
  // Any bytes, as they are; for probing the server.
  bool WriteBytes(const void* bytes, uint32_t size, uint32_t timeoutMs = 10000);
  // Ends a pending read and closes the pipe. Close at once when the pipe
  // breaks: a new updater cannot serve the name while we hold the old end.
  void Close();
  // From any thread: ends a Connect, ReadPacket or Follow under way (and
  // every later one) as if the pipe had closed.
  void Cancel();

  // Connects, asks for both states at once, hands every packet to
  // `events.packet` and, when the last
  // status packet before the pipe closed was status::kRelaunching, connects
  // to the new updater (unless told not to). Returns when it is all over.
  FollowEnd Follow(const FollowOptions& options, const FollowEvents& events);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection;
};

}  // namespace statusclient
