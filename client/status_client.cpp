/*
 * Implements StatusPipeClient over an overlapped named-pipe handle kept in a private Connection,
 * which owns the pipe, a manual-reset event each for reads, writes and cancelling, and the bytes
 * received but not yet framed into packets. Connect retries the name until a server running as the
 * caller's own user accepts or the time runs out. ReadPacket frames packets out of the buffer and
 * keeps at most one read outstanding, while SendRequest and WriteBytes write alongside that
 * pending read. Follow chains them: connect, ask both states, hand packets to the callbacks, and
 * connect again after a relaunch announcement. Cancel only sets the cancel event, and Close leaves
 * it set, so every later wait in Connect or ReadPacket ends at once.
 */
#include "status_client.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/handles.h"
#include "status/pipe_identity.h"
#include "status/pipe_ready.h"

namespace statusclient {
namespace {

// The longest a waiting client goes without trying the name, for an updater
// whose ready event is missing or belongs to someone else.
const DWORD kRetryStepMs = 50;

}  // namespace

// Lives for the whole client, so its events are created once and reused across reconnects; only
// the pipe handle and buffer change per connection.
struct StatusPipeClient::Connection {
  zemora::UniqueFile pipe;
  // Manual-reset, so a completed read stays signalled until the next ReadFile on this OVERLAPPED
  // resets it.
  zemora::UniqueHandle readEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  zemora::UniqueHandle writeEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  zemora::UniqueHandle cancelEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED readOverlapped = {};
  bool readPending = false;
  // Each read fills at most this much; larger packets arrive over several reads and are joined in
  // `received`.
  char chunk[4096];
  std::string received;

  // Starts a read unless one is pending; false when the pipe has closed.
  bool StartRead() {
    // Only one read may use readOverlapped at a time; starting another would reuse an OVERLAPPED
    // still in flight.
    if (readPending) return true;
    readOverlapped = OVERLAPPED{};
    readOverlapped.hEvent = readEvent.get();
    // A TRUE return (done at once) is also treated as pending, because on an overlapped handle the
    // event is signalled either way and FinishRead collects the byte count.
    if (ReadFile(pipe.get(), chunk, sizeof chunk, nullptr, &readOverlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
      readPending = true;
      return true;
    }
    // Any other error, such as a broken pipe, means the server end is gone.
    return false;
  }
  // Collects a completed read into `received`; false when the pipe closed.
  bool FinishRead() {
    DWORD got = 0;
    // Called only after readEvent fired, so the blocking wait returns at once.
    BOOL ok = GetOverlappedResult(pipe.get(), &readOverlapped, &got, TRUE);
    // Cleared before checking `ok`, so Close does not try to cancel a read that already ended in
    // failure.
    readPending = false;
    if (!ok) return false;
    received.append(chunk, got);
    return true;
  }
  // A whole packet at the front of `received`, if there is one.
  bool TakePacket(StatusPacket* packet, bool* bad) {
    *bad = false;
    // Each packet is a 4-byte size word in native (little-endian) order followed by that many
    // payload bytes.
    if (received.size() < 4) return false;
    uint32_t size = 0;
    std::memcpy(&size, received.data(), 4);
    // The size is judged before its payload arrives, so an impossible size ends the stream without
    // buffering it.
    if (size < zemora::kMinStatusPayload || size > zemora::kMaxStatusPayload) {
      *bad = true;
      return false;
    }
    // For example, size 9 needs 13 buffered bytes; with 10 it waits for more.
    if (received.size() < 4 + static_cast<size_t>(size)) return false;
    zemora::StatusFields fields = zemora::ReadStatusPayload(received.data() + 4, size);
    *packet = StatusPacket{size, fields.kind, fields.code, fields.parameter, fields.hasParameter};
    // Only this packet is removed; bytes of the next one stay for the following call.
    received.erase(0, 4 + static_cast<size_t>(size));
    return true;
  }
};

// A name already starting with two backslashes, local or remote, is kept as it is. For example,
// "Updater" becomes "\\.\pipe\Updater".
std::wstring FullPipeName(const std::wstring& name) {
  if (name.rfind(L"\\\\", 0) == 0) return name;
  return L"\\\\.\\pipe\\" + name;
}

StatusPipeClient::StatusPipeClient() : connection(new Connection) {}

// Close cancels and waits out a pending read before the Connection and its OVERLAPPED are freed.
StatusPipeClient::~StatusPipeClient() { Close(); }

bool StatusPipeClient::Connected() const { return connection->pipe.valid(); }

// Any failure to learn the server's process or user counts as a different user, so an unknown
// server is refused.
bool ServerRunsAs(HANDLE pipe, const void* userSid) {
  ULONG serverProcess = 0;
  if (!GetNamedPipeServerProcessId(pipe, &serverProcess)) return false;
  std::vector<uint8_t> serverUser;
  if (!zemora::ProcessUserSid(serverProcess, &serverUser)) return false;
  return EqualSid(serverUser.data(), const_cast<void*>(userSid)) != FALSE;
}

ConnectResult StatusPipeClient::Connect(const std::wstring& pipeName, uint32_t waitMs,
                                        uint32_t* systemError) {
  // Drops any previous connection and its buffered bytes first.
  Close();
  Connection& c = *connection;
  std::wstring name = FullPipeName(pipeName);
  std::vector<uint8_t> ownUser;
  // Without the caller's own SID there is nothing to compare a server against, so no attempt is
  // made.
  if (!zemora::CurrentUserSid(&ownUser)) {
    if (systemError) *systemError = GetLastError();
    return ConnectResult::Failed;
  }
  // Opened (or made) before the first try, so that a signal between the try
  // and the wait is not missed.
  zemora::UniqueHandle ready(
      CreateEventW(nullptr, TRUE, FALSE, zemora::PipeReadyEventName(name).c_str()));
  // One deadline covers every retry; with waitMs 0 there is a single try.
  ULONGLONG deadline = GetTickCount64() + waitMs;
  bool readySeenLastTime = false, readySeenInVain = false;
  for (;;) {
    // Checked at the top of every round, so a cancel ends the wait within one step.
    if (WaitForSingleObject(c.cancelEvent.get(), 0) == WAIT_OBJECT_0) {
      if (systemError) *systemError = ERROR_OPERATION_ABORTED;
      return ConnectResult::NoServer;
    }
    // Identification level: the server may learn who we are, never act as us.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      zemora::UniqueFile opened(h);
      // A stranger's server is final, with no retry; `opened` closes the handle on return.
      if (!ServerRunsAs(opened.get(), ownUser.data())) {
        if (systemError) *systemError = ERROR_ACCESS_DENIED;
        return ConnectResult::Untrusted;
      }
      c.pipe = std::move(opened);
      c.received.clear();
      if (systemError) *systemError = 0;
      return ConnectResult::Connected;
    }
    DWORD lastError = GetLastError();
    if (systemError) *systemError = lastError;
    // Only a missing name or a busy instance is worth retrying; any other error ends the attempt.
    if (lastError != ERROR_FILE_NOT_FOUND && lastError != ERROR_PIPE_BUSY) {
      return ConnectResult::Failed;
    }
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) return ConnectResult::NoServer;
    DWORD left = static_cast<DWORD>(deadline - now);
    // For example, 30 ms left gives a step of 30; 500 ms left gives 50.
    DWORD step = left < kRetryStepMs ? left : kRetryStepMs;
    if (lastError == ERROR_PIPE_BUSY) {
      // Another client has the instance; Windows wakes us when it is free.
      // In steps, so that a cancel is seen.
      WaitNamedPipeW(name.c_str(), step);
      continue;
    }
    // Set while the name is still missing: an updater that died with the
    // event set, or a stranger's event. Then it cannot tell us anything.
    bool trustReady = ready && !readySeenInVain;
    // Without a usable ready event only the cancel event is waited on, which turns the loop into a
    // poll every kRetryStepMs.
    HANDLE waits[2] = {c.cancelEvent.get(), ready.get()};
    DWORD woken = WaitForMultipleObjects(trustReady ? 2 : 1, waits, FALSE, step);
    // If the event wakes two rounds in a row and the name is still missing, the next round ignores
    // it. That round times out, both flags clear, and the event is trusted again, so a stuck event
    // is skipped every third round.
    readySeenInVain = woken == WAIT_OBJECT_0 + 1 && readySeenLastTime;
    readySeenLastTime = woken == WAIT_OBJECT_0 + 1;
  }
}

ReadResult StatusPipeClient::ReadPacket(StatusPacket* packet, uint32_t timeoutMs) {
  Connection& c = *connection;
  ULONGLONG deadline = timeoutMs == kWaitForever ? 0 : GetTickCount64() + timeoutMs;
  for (;;) {
    bool bad = false;
    // A packet already buffered is returned before any wait, even after Cancel.
    if (c.TakePacket(packet, &bad)) return ReadResult::Packet;
    if (bad) return ReadResult::BadPacket;
    // A read left pending by an earlier timeout or cancel is reused here, so no bytes are lost
    // between calls.
    if (!c.pipe.valid() || !c.StartRead()) return ReadResult::Closed;
    DWORD wait = INFINITE;
    if (timeoutMs != kWaitForever) {
      ULONGLONG now = GetTickCount64();
      // Past the deadline the wait is 0, which still picks up a read that has already completed.
      wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    HANDLE waits[2] = {c.readEvent.get(), c.cancelEvent.get()};
    // readEvent comes first, so when both events are set the completed data wins over the cancel.
    DWORD woken = WaitForMultipleObjects(2, waits, FALSE, wait);
    if (woken == WAIT_TIMEOUT) return ReadResult::Timeout;
    if (woken == WAIT_OBJECT_0 + 1) return ReadResult::Cancelled;
    // WAIT_FAILED and any other result are treated as a closed pipe.
    if (woken != WAIT_OBJECT_0 || !c.FinishRead()) return ReadResult::Closed;
  }
}

bool StatusPipeClient::WriteBytes(const void* bytes, uint32_t size, uint32_t timeoutMs) {
  Connection& c = *connection;
  if (!c.pipe.valid()) return false;
  OVERLAPPED overlapped = {};
  overlapped.hEvent = c.writeEvent.get();
  // Uses writeEvent, not readEvent, so a write never disturbs the completion signal of the pending
  // read.
  if (!WriteFile(c.pipe.get(), bytes, size, nullptr, &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    // On timeout the write is cancelled, and GetOverlappedResult below then waits for it to end,
    // so the stack OVERLAPPED is no longer in use on return.
    if (WaitForSingleObject(c.writeEvent.get(), timeoutMs) != WAIT_OBJECT_0) {
      CancelIoEx(c.pipe.get(), &overlapped);
    }
  }
  DWORD written = 0;
  // A partial write counts as a failure.
  return GetOverlappedResult(c.pipe.get(), &overlapped, &written, TRUE) && written == size;
}

bool StatusPipeClient::SendRequest(int32_t code) {
  zemora::StatusPayload payload = zemora::MakeStatusPayload(code);
  // One write, so that the request is never split from its size word.
  uint8_t wire[4 + sizeof payload.bytes];
  std::memcpy(wire, &payload.size, 4);
  std::memcpy(wire + 4, payload.bytes, payload.size);
  return WriteBytes(wire, 4 + payload.size);
}

// Touches nothing but the event, which is why any thread may call it.
void StatusPipeClient::Cancel() { SetEvent(connection->cancelEvent.get()); }

void StatusPipeClient::Close() {
  Connection& c = *connection;
  // Waits after CancelIoEx so the kernel is done with readOverlapped and chunk before they are
  // reused or freed.
  if (c.pipe.valid() && c.readPending) {
    CancelIoEx(c.pipe.get(), &c.readOverlapped);
    DWORD ignored = 0;
    GetOverlappedResult(c.pipe.get(), &c.readOverlapped, &ignored, TRUE);
  }
  c.readPending = false;
  // Releasing the handle frees the pipe name for a new updater.
  c.pipe.reset();
  c.received.clear();
}

FollowEnd StatusPipeClient::Follow(const FollowOptions& options, const FollowEvents& events) {
  // Resolved once; Connect's own FullPipeName then leaves the full name unchanged.
  std::wstring name = FullPipeName(options.pipe);
  bool relaunchAnnounced = false;
  // `first` tells a missing server at the start (NoServer) from a new updater that never came
  // (Closed).
  for (bool first = true;; first = false) {
    uint32_t error = 0;
    ConnectResult connected = Connect(name, options.waitMs, &error);
    // Detected by the error code, because Connect reports a cancel as NoServer with
    // ERROR_OPERATION_ABORTED.
    if (error == ERROR_OPERATION_ABORTED) return FollowEnd::Stopped;
    if (connected != ConnectResult::Connected) {
      if (events.noServer) events.noServer(name, error);
      // noServer is also called for an Untrusted server, with ERROR_ACCESS_DENIED.
      if (connected == ConnectResult::Untrusted) return FollowEnd::Untrusted;
      return first ? FollowEnd::NoServer : FollowEnd::Closed;
    }
    if (events.connected) events.connected(name);
    // Where the run stands now, in case packets went by before we came.
    SendRequest(zemora::status::kEngineStateRequest);
    SendRequest(zemora::status::kAppStateRequest);
    ULONGLONG nextPoll = GetTickCount64() + options.pollMs;
    for (;;) {
      // With pollMs 0 the read waits without a limit and nextPoll is never used.
      uint32_t timeout = kWaitForever;
      if (options.pollMs > 0) {
        ULONGLONG now = GetTickCount64();
        timeout = now >= nextPoll ? 0 : static_cast<uint32_t>(nextPoll - now);
      }
      StatusPacket packet;
      ReadResult read = ReadPacket(&packet, timeout);
      if (read == ReadResult::Packet) {
        // Replies to our own requests say nothing about what comes next.
        if (!zemora::status::IsStateRequest(packet.code)) {
          // Tracks only the latest status packet, so a later status clears an earlier
          // kRelaunching, while state replies leave it as it is.
          relaunchAnnounced = packet.code == zemora::status::kRelaunching;
        }
        // Returns with the pipe still open; the next Connect or the destructor closes it.
        if (events.packet && !events.packet(packet)) return FollowEnd::Stopped;
      } else if (read == ReadResult::Timeout) {
        // A timeout here only means the poll is due.
        SendRequest(zemora::status::kEngineStateRequest);
        SendRequest(zemora::status::kAppStateRequest);
        nextPoll = GetTickCount64() + options.pollMs;
      } else if (read == ReadResult::Cancelled) {
        Close();
        return FollowEnd::Stopped;
      } else if (read == ReadResult::BadPacket) {
        if (events.badPacket) events.badPacket();
        // Also returns without Close; the stream is abandoned as it stands.
        return FollowEnd::BadPacket;
      } else {
        break;
      }
    }
    // Closed before reporting and before reconnecting, so the relaunched updater can take the
    // name.
    Close();
    if (events.closed) events.closed();
    // A relaunch reconnects with the same waitMs, and a missing new updater then ends the follow
    // with Closed.
    if (!options.followRelaunch || !relaunchAnnounced) return FollowEnd::Closed;
  }
}

}  // namespace statusclient
