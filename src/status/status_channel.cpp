/*
 * Forwards every call to a StatusServer held through a shared_ptr, so that a status thread that
 * keeps its own share never depends on this object's lifetime.
 */
#include "status/status_channel.h"

#include "status/status_server.h"

namespace zemora {

StatusChannel::StatusChannel(IStatusHost& host, DWORD threadStopWaitMs, DWORD firstClientWaitMs)
    : server(std::make_shared<StatusServer>(host, threadStopWaitMs, firstClientWaitMs)) {}

// Stop may already have run through the interface; calling it again is harmless, and the server's
// own destructor stops once more.
StatusChannel::~StatusChannel() { server->Stop(); }

void StatusChannel::StartThread() { server->StartThread(); }
void StatusChannel::Stop() { server->Stop(); }
bool StatusChannel::IsOpen() const { return server->IsOpen(); }
bool StatusChannel::SendStatus(int32_t code) { return server->SendStatus(code); }
bool StatusChannel::SendStatus(int32_t code, int32_t parameter) {
  return server->SendStatus(code, parameter);
}
bool StatusChannel::WritePacket(const void* payload, uint32_t size) {
  return server->WritePacket(payload, size);
}
std::wstring StatusChannel::PipeName() const { return server->PipeName(); }
bool StatusChannel::HoldsAnyHandle() const { return server->HoldsAnyHandle(); }

}  // namespace zemora
