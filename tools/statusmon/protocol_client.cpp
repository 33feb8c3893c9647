/*
 * Implements the pipe client. Connect opens the named pipe for overlapped I/O and retries while
 * the pipe is missing or busy. ReadPacket keeps one overlapped read in flight into `chunk`,
 * appends completed bytes to `received` and cuts whole length-prefixed packets off its front.
 * Writes use their own event, so a pending read does not block them. Close must cancel and drain a
 * pending read before the handle and buffers are released.
 */
#include "protocol_client.h"

#include <cstring>

#include "status/packet.h"

namespace zemora {

namespace {
// One kind byte plus a 4-byte code, matching the offsets TakePacket reads.
const uint32_t kMinPayload = 5;
const DWORD kRetryStepMs = 20;
}  // namespace

std::wstring FullPipeName(const std::wstring& name) {
  // rfind at position 0 tests for a leading double backslash; for example, "status" becomes
  // "\\.\pipe\status".
  if (name.rfind(L"\\\\", 0) == 0) return name;
  return L"\\\\.\\pipe\\" + name;
}

StatusPipeClient::StatusPipeClient()
    : readEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      writeEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

StatusPipeClient::~StatusPipeClient() { Close(); }

ConnectResult StatusPipeClient::Connect(const std::wstring& pipeName, DWORD waitMs,
                                        DWORD* error) {
  // Closing first keeps a previous connection's pending read and leftover bytes out of the new
  // stream.
  Close();
  std::wstring name = FullPipeName(pipeName);
  // With waitMs 0, only one attempt is made.
  ULONGLONG deadline = GetTickCount64() + waitMs;
  DWORD lastError = 0;
  for (;;) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      pipe.reset(h);
      received.clear();
      if (error) *error = 0;
      return ConnectResult::Connected;
    }
    lastError = GetLastError();
    if (error) *error = lastError;
    // Any other error, such as access denied, ends the attempts at once.
    if (lastError != ERROR_FILE_NOT_FOUND && lastError != ERROR_PIPE_BUSY) {
      return ConnectResult::Failed;
    }
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) return ConnectResult::NoServer;
    // The step is the smaller of the time left and 20 ms, so the last wait does not overshoot; for
    // example, 7 ms left gives a 7 ms wait.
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

bool StatusPipeClient::StartRead() {
  // At most one read is in flight, because `chunk` and `readOverlapped` are reused.
  if (readPending) return true;
  readOverlapped = OVERLAPPED{};
  readOverlapped.hEvent = readEvent.get();
  // An immediate success also signals the event, so both outcomes are collected later by
  // FinishRead.
  if (ReadFile(pipe.get(), chunk, sizeof chunk, nullptr, &readOverlapped) ||
      GetLastError() == ERROR_IO_PENDING) {
    readPending = true;
    return true;
  }
  return false;
}

bool StatusPipeClient::FinishRead() {
  DWORD got = 0;
  BOOL ok = GetOverlappedResult(pipe.get(), &readOverlapped, &got, TRUE);
  readPending = false;
  if (!ok) return false;
  received.append(chunk, got);
  return true;
}

bool StatusPipeClient::TakePacket(StatusPacket* packet, bool* bad) {
  *bad = false;
  // The 4-byte length prefix is read in host byte order.
  if (received.size() < 4) return false;
  uint32_t size = 0;
  std::memcpy(&size, received.data(), 4);
  // The bad bytes stay in `received`, so later calls keep returning BadPacket.
  if (size < kMinPayload || size > kMaxStatusPayload) {
    *bad = true;
    return false;
  }
  // For example, a size of 9 needs 13 bytes buffered.
  if (received.size() < 4 + static_cast<size_t>(size)) return false;
  const char* payload = received.data() + 4;
  *packet = StatusPacket{};
  packet->size = size;
  packet->kind = static_cast<uint8_t>(payload[0]);
  std::memcpy(&packet->code, payload + 1, 4);
  // Payloads of 5 to 8 bytes have no parameter; bytes past offset 9 are ignored but still erased
  // below.
  if (size >= 9) {
    std::memcpy(&packet->parameter, payload + 5, 4);
    packet->hasParameter = true;
  }
  received.erase(0, 4 + static_cast<size_t>(size));
  return true;
}

ReadResult StatusPipeClient::ReadPacket(StatusPacket* packet, DWORD timeoutMs) {
  // The deadline is fixed once, so several partial reads share one total timeout.
  ULONGLONG deadline = timeoutMs == INFINITE ? 0 : GetTickCount64() + timeoutMs;
  for (;;) {
    bool bad = false;
    if (TakePacket(packet, &bad)) return ReadResult::Packet;
    if (bad) return ReadResult::BadPacket;
    if (!pipe.valid() || !StartRead()) return ReadResult::Closed;
    DWORD wait = INFINITE;
    if (timeoutMs != INFINITE) {
      ULONGLONG now = GetTickCount64();
      wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    DWORD woken = WaitForSingleObject(readEvent.get(), wait);
    if (woken == WAIT_TIMEOUT) return ReadResult::Timeout;
    if (woken != WAIT_OBJECT_0 || !FinishRead()) return ReadResult::Closed;
  }
}

bool StatusPipeClient::WriteBytes(const void* bytes, DWORD size, DWORD timeoutMs) {
  if (!pipe.valid()) return false;
  OVERLAPPED overlapped = {};
  overlapped.hEvent = writeEvent.get();
  if (!WriteFile(pipe.get(), bytes, size, nullptr, &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    // After a timeout, the write is cancelled, and the GetOverlappedResult below waits for the
    // cancel to finish and then reports failure.
    if (WaitForSingleObject(writeEvent.get(), timeoutMs) != WAIT_OBJECT_0) {
      CancelIoEx(pipe.get(), &overlapped);
    }
  }
  DWORD written = 0;
  return GetOverlappedResult(pipe.get(), &overlapped, &written, TRUE) && written == size;
}

bool StatusPipeClient::SendRequest(int32_t code) {
  // Little-endian size 5 followed by kind 0, then the code.
  unsigned char request[9] = {5, 0, 0, 0, 0};
  std::memcpy(request + 5, &code, 4);
  return WriteBytes(request, sizeof request);
}

void StatusPipeClient::Close() {
  // Until the cancelled read completes, the system may still write into `chunk` and
  // `readOverlapped`, so Close waits for it before releasing them.
  if (pipe.valid() && readPending) {
    CancelIoEx(pipe.get(), &readOverlapped);
    DWORD ignored = 0;
    GetOverlappedResult(pipe.get(), &readOverlapped, &ignored, TRUE);
  }
  readPending = false;
  pipe.reset();
  received.clear();
}

}  // namespace zemora
