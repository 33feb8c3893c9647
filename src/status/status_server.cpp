// The status thread: one pipe instance at a time, one client at a time, and
// the answers to its requests for the track states.
#include <cstring>
#include <memory>
#include <new>

#include "base/result_codes.h"
#include "log/log.h"
#include "status/packet.h"
#include "status/pipe_ready.h"
#include "status/pipe_security.h"
#include "status/status_server.h"
#include "status/status_codes.h"

namespace zemora {

namespace {
const DWORD kPipeBufferSize = 10485760;
const DWORD kStackRequestSize = 4096;
}  // namespace

DWORD WINAPI StatusServer::ThreadEntry(void* share) {
  std::unique_ptr<std::shared_ptr<StatusServer>> server(
      static_cast<std::shared_ptr<StatusServer>*>(share));
  // No exception may leave a thread; without memory the channel just ends.
  try {
    return (*server)->Serve();
  } catch (const std::bad_alloc&) {
    Log(Error, "status channel ended: out of memory");
    return 1;
  }
}

DWORD StatusServer::Serve() {
  std::wstring name = PipeName();
  event.reset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  if (!event) {
    Log(Error, "create event failed: %d", static_cast<int>(GetLastError()));
    host.StoreResultCode(result::kPipeCreateFailed);
    return 0;
  }
  // Without the event, clients find the pipe by trying; nothing else is lost.
  OwnerOnlyPipeSecurity security;
  readyEvent.reset(CreateEventW(security.Attributes(), TRUE, FALSE,
                                PipeReadyEventName(name).c_str()));
  while (!Stopping()) {
    if (!CreatePipeInstance(name)) break;
    if (readyEvent) SetEvent(readyEvent.get());
    if (!WaitForClient()) continue;
    if (readyEvent) ResetEvent(readyEvent.get());
    if (Stopping()) break;
    SetEvent(firstClientEvent.get());
    ServeClient();
  }
  if (readyEvent) ResetEvent(readyEvent.get());
  readyEvent.reset();
  SetEvent(firstClientEvent.get());
  ClosePipe();
  return 0;
}

bool StatusServer::CreatePipeInstance(const std::wstring& name) {
  // Only this user and SYSTEM may open the pipe, only from this machine, and
  // only a name nobody else holds is served: a stranger who made it first
  // would otherwise sit between the run and the main application.
  OwnerOnlyPipeSecurity security;
  if (!security.Attributes()) {
    Log(Error, "create pipe failed: %d", static_cast<int>(GetLastError()));
    host.StoreResultCode(result::kPipeCreateFailed);
    return false;
  }
  HANDLE created = CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      kPipeBufferSize, kPipeBufferSize, 0, security.Attributes());
  if (created == INVALID_HANDLE_VALUE) {
    Log(Error, "create pipe failed: %d", static_cast<int>(GetLastError()));
    host.StoreResultCode(result::kPipeCreateFailed);
    return false;
  }
  UniqueFile instance(created);
  if (!IsSoleInstance(instance.get())) {
    Log(Error, "create pipe failed: %d", static_cast<int>(ERROR_ACCESS_DENIED));
    Log(Error, "pipe name is served by another process: %S", name.c_str());
    host.StoreResultCode(result::kPipeCreateFailed);
    return false;
  }
  ScopedLock lock(writeLock);
  pipe.reset(instance.release());
  pipeOpen.store(true);
  return true;
}

bool StatusServer::WaitForClient() {
  OVERLAPPED overlapped = {};
  overlapped.hEvent = event.get();
  if (ConnectNamedPipe(pipe.get(), &overlapped)) {
    SetEvent(event.get());
  } else {
    DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) {
      SetEvent(event.get());
    } else if (error != ERROR_IO_PENDING) {
      Log(Error, "wait for pipe connect failed: %d", static_cast<int>(error));
      ClosePipe();
      return false;
    }
  }
  DWORD waitError = 0;
  IoWait waited = WaitForIo(event.get(), overlapped, &waitError);
  if (waited == IoWait::Failed) {
    Log(Error, "wait for pipe client connect failed: %d", static_cast<int>(waitError));
    ClosePipe();
    return false;
  }
  return true;
}

void StatusServer::ServeClient() {
  uint8_t buffer[kStackRequestSize];
  std::memset(buffer, 0, sizeof buffer);
  while (ServeRequest(buffer)) {
  }
  // Cut a client we give up on loose, so that the next instance can be made
  // even if it keeps its end open. At a stop, what was written stays
  // readable for the client instead.
  ClosePipe(!Stopping());
}

bool StatusServer::ServeRequest(uint8_t* stackBuffer) {
  uint32_t size = 0;
  ReadResult read = ReadExactly(reinterpret_cast<uint8_t*>(&size), sizeof size);
  if (!read.result || read.bytes < sizeof size || size > kMaxStatusPayload) {
    Log(Error, "read data from client fail: return %d(%d), bytes read: %d, packet size: %d",
        read.result, static_cast<int>(read.error), static_cast<int>(read.bytes),
        static_cast<int>(size));
    return false;
  }
  if (Stopping()) return false;
  // Too short to hold a code: nothing in it can be answered, and the bytes
  // after it would be read as its code.
  if (size > 0 && size < kMinStatusPayload) {
    Log(Error, "request too short: packet size: %d", static_cast<int>(size));
    return false;
  }

  uint8_t* buffer = stackBuffer;
  std::unique_ptr<uint8_t[]> heapBuffer;
  if (size > kStackRequestSize) {
    heapBuffer.reset(new (std::nothrow) uint8_t[size]());
    if (!heapBuffer) {
      Log(Error, "allocate request buffer failed: packet size: %d", static_cast<int>(size));
      return false;
    }
    buffer = heapBuffer.get();
  }
  read = ReadExactly(buffer, size);
  if (!read.result || read.bytes == 0 || read.bytes < size) {
    Log(Error, "read data from client fail: return %d(%d), bytes read: %d", read.result,
        static_cast<int>(read.error), static_cast<int>(read.bytes));
    return false;
  }
  if (Stopping()) return false;

  StatusFields request = ReadStatusPayload(buffer, size);
  uint8_t kind = request.kind;
  int32_t code = request.code;
  Log(Error, "receive request(%d, %d)", kind, code);
  int32_t state = 0;
  if (kind == 0 && status::IsStateRequest(code) && pipe.valid() &&
      host.State(code == status::kEngineStateRequest, &state)) {
    StatusPayload reply = MakeStatusPayload(code, state);
    WritePacket(reply.bytes, reply.size);
  }
  return true;
}

StatusServer::ReadResult StatusServer::ReadExactly(uint8_t* buffer, DWORD size) {
  // A byte stream may hand over a packet in pieces; a size of 0 is not read
  // at all, since a read of nothing waits for the next byte to arrive.
  ReadResult total;
  total.result = TRUE;
  while (total.bytes < size) {
    ReadResult part = ReadOnce(buffer + total.bytes, size - total.bytes);
    if (!part.result || part.bytes == 0) {
      part.bytes = total.bytes;
      return part;
    }
    total.bytes += part.bytes;
  }
  return total;
}

StatusServer::ReadResult StatusServer::ReadOnce(uint8_t* buffer, DWORD size) {
  ReadResult outcome;
  OVERLAPPED overlapped = {};
  overlapped.hEvent = event.get();
  if (!ReadFile(pipe.get(), buffer, size, nullptr, &overlapped)) {
    outcome.error = GetLastError();
    if (outcome.error != ERROR_IO_PENDING) {
      Log(Error, "read data from pipe failed: %d", static_cast<int>(outcome.error));
      return outcome;
    }
    DWORD waitError = 0;
    IoWait waited = WaitForIo(event.get(), overlapped, &waitError);
    if (waited == IoWait::Failed) {
      Log(Error, "wait for overlapped read/write event failed: %d", static_cast<int>(waitError));
      outcome.error = waitError;
      return outcome;
    }
    outcome.error = 0;
    if (waited == IoWait::Stopped) {
      outcome.result = TRUE;
      return outcome;
    }
  }
  if (Stopping()) {
    outcome.result = TRUE;
    return outcome;
  }
  if (!GetOverlappedResult(pipe.get(), &overlapped, &outcome.bytes, TRUE)) {
    outcome.error = GetLastError();
    outcome.bytes = 0;
    Log(Error, "get overlapped result failed: %d", static_cast<int>(outcome.error));
    return outcome;
  }
  outcome.result = TRUE;
  return outcome;
}

}  // namespace zemora
