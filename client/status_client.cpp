#include "status_client.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "base/handles.h"

namespace statusclient {
namespace {

const DWORD kRetryStepMs = 20;

}  // namespace

struct StatusPipeClient::Connection {
  zemora::UniqueFile pipe;
  zemora::UniqueHandle readEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  zemora::UniqueHandle writeEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED readOverlapped = {};
  bool readPending = false;
  char chunk[4096];
  std::string received;

  // Starts a read unless one is pending; false when the pipe has closed.
  bool StartRead() {
    if (readPending) return true;
    readOverlapped = OVERLAPPED{};
    readOverlapped.hEvent = readEvent.get();
    if (ReadFile(pipe.get(), chunk, sizeof chunk, nullptr, &readOverlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
      readPending = true;
      return true;
    }
    return false;
  }
  // Collects a completed read into `received`; false when the pipe closed.
  bool FinishRead() {
    DWORD got = 0;
    BOOL ok = GetOverlappedResult(pipe.get(), &readOverlapped, &got, TRUE);
    readPending = false;
    if (!ok) return false;
    received.append(chunk, got);
    return true;
  }
  // A whole packet at the front of `received`, if there is one.
  bool TakePacket(StatusPacket* packet, bool* bad) {
    *bad = false;
    if (received.size() < 4) return false;
    uint32_t size = 0;
    std::memcpy(&size, received.data(), 4);
    if (size < zemora::kMinStatusPayload || size > zemora::kMaxStatusPayload) {
      *bad = true;
      return false;
    }
    if (received.size() < 4 + static_cast<size_t>(size)) return false;
    zemora::StatusFields fields = zemora::ReadStatusPayload(received.data() + 4, size);
    *packet = StatusPacket{size, fields.kind, fields.code, fields.parameter, fields.hasParameter};
    received.erase(0, 4 + static_cast<size_t>(size));
    return true;
  }
};

std::wstring FullPipeName(const std::wstring& name) {
  if (name.rfind(L"\\\\", 0) == 0) return name;
  return L"\\\\.\\pipe\\" + name;
}

StatusPipeClient::StatusPipeClient() : connection(new Connection) {}

StatusPipeClient::~StatusPipeClient() { Close(); }

bool StatusPipeClient::Connected() const { return connection->pipe.valid(); }

ConnectResult StatusPipeClient::Connect(const std::wstring& pipeName, uint32_t waitMs,
                                        uint32_t* systemError) {
  Close();
  std::wstring name = FullPipeName(pipeName);
  ULONGLONG deadline = GetTickCount64() + waitMs;
  for (;;) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      connection->pipe.reset(h);
      connection->received.clear();
      if (systemError) *systemError = 0;
      return ConnectResult::Connected;
    }
    DWORD lastError = GetLastError();
    if (systemError) *systemError = lastError;
    if (lastError != ERROR_FILE_NOT_FOUND && lastError != ERROR_PIPE_BUSY) {
      return ConnectResult::Failed;
    }
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) return ConnectResult::NoServer;
    DWORD step = static_cast<DWORD>(deadline - now < kRetryStepMs ? deadline - now : kRetryStepMs);
    // A busy pipe has a client already; its instance comes back when that
    // client goes, which WaitNamedPipe notices sooner than polling.
    if (lastError == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(name.c_str(), step);
    } else {
      Sleep(step);
    }
  }
}

ReadResult StatusPipeClient::ReadPacket(StatusPacket* packet, uint32_t timeoutMs) {
  Connection& c = *connection;
  ULONGLONG deadline = timeoutMs == kWaitForever ? 0 : GetTickCount64() + timeoutMs;
  for (;;) {
    bool bad = false;
    if (c.TakePacket(packet, &bad)) return ReadResult::Packet;
    if (bad) return ReadResult::BadPacket;
    if (!c.pipe.valid() || !c.StartRead()) return ReadResult::Closed;
    DWORD wait = INFINITE;
    if (timeoutMs != kWaitForever) {
      ULONGLONG now = GetTickCount64();
      wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    DWORD woken = WaitForSingleObject(c.readEvent.get(), wait);
    if (woken == WAIT_TIMEOUT) return ReadResult::Timeout;
    if (woken != WAIT_OBJECT_0 || !c.FinishRead()) return ReadResult::Closed;
  }
}

bool StatusPipeClient::WriteBytes(const void* bytes, uint32_t size, uint32_t timeoutMs) {
  Connection& c = *connection;
  if (!c.pipe.valid()) return false;
  OVERLAPPED overlapped = {};
  overlapped.hEvent = c.writeEvent.get();
  if (!WriteFile(c.pipe.get(), bytes, size, nullptr, &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    if (WaitForSingleObject(c.writeEvent.get(), timeoutMs) != WAIT_OBJECT_0) {
      CancelIoEx(c.pipe.get(), &overlapped);
    }
  }
  DWORD written = 0;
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

void StatusPipeClient::Close() {
  Connection& c = *connection;
  if (c.pipe.valid() && c.readPending) {
    CancelIoEx(c.pipe.get(), &c.readOverlapped);
    DWORD ignored = 0;
    GetOverlappedResult(c.pipe.get(), &c.readOverlapped, &ignored, TRUE);
  }
  c.readPending = false;
  c.pipe.reset();
  c.received.clear();
}

FollowEnd StatusPipeClient::Follow(const FollowOptions& options, const FollowEvents& events) {
  std::wstring name = FullPipeName(options.pipe);
  bool relaunchAnnounced = false;
  for (bool first = true;; first = false) {
    uint32_t error = 0;
    if (Connect(name, options.waitMs, &error) != ConnectResult::Connected) {
      if (events.noServer) events.noServer(name, error);
      return first ? FollowEnd::NoServer : FollowEnd::Closed;
    }
    if (events.connected) events.connected(name);
    ULONGLONG nextPoll = GetTickCount64();
    for (;;) {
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
          relaunchAnnounced = packet.code == zemora::status::kRelaunching;
        }
        if (events.packet && !events.packet(packet)) return FollowEnd::Stopped;
      } else if (read == ReadResult::Timeout) {
        SendRequest(zemora::status::kEngineStateRequest);
        SendRequest(zemora::status::kAppStateRequest);
        nextPoll = GetTickCount64() + options.pollMs;
      } else if (read == ReadResult::BadPacket) {
        if (events.badPacket) events.badPacket();
        return FollowEnd::BadPacket;
      } else {
        break;
      }
    }
    Close();
    if (events.closed) events.closed();
    if (!options.followRelaunch || !relaunchAnnounced) return FollowEnd::Closed;
  }
}

}  // namespace statusclient
