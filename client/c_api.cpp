// The C interface over StatusPipeClient (zemora_status.h). The window's entry
// is in progress_window_api.cpp, so that programs that only follow do not
// pull in the window.
#include "zemora_status.h"

#include <new>
#include <string>

#include "status_client.h"
#include "status_words.h"

struct zemora_status_client {
  statusclient::StatusPipeClient client;
};

namespace {

// Any value outside the listed cases maps to the bad-argument code.
int32_t EndCode(statusclient::FollowEnd end) {
  switch (end) {
    case statusclient::FollowEnd::NoServer: return ZEMORA_STATUS_END_NO_SERVER;
    case statusclient::FollowEnd::Closed: return ZEMORA_STATUS_END_CLOSED;
    case statusclient::FollowEnd::BadPacket: return ZEMORA_STATUS_END_BAD_PACKET;
    case statusclient::FollowEnd::Stopped: return ZEMORA_STATUS_END_STOPPED;
    case statusclient::FollowEnd::Untrusted: return ZEMORA_STATUS_END_UNTRUSTED;
  }
  return ZEMORA_STATUS_END_BAD_ARGUMENT;
}

}  // namespace

extern "C" {

zemora_status_client* ZEMORA_STATUS_CALL zemora_status_create(void) {
  // The nothrow form returns null when memory runs out instead of throwing across the C boundary.
  return new (std::nothrow) zemora_status_client;
}

// Deleting null does nothing, so null is accepted here.
void ZEMORA_STATUS_CALL zemora_status_destroy(zemora_status_client* client) { delete client; }

int32_t ZEMORA_STATUS_CALL zemora_status_follow(zemora_status_client* client, const wchar_t* pipe,
                                                uint32_t wait_ms, uint32_t poll_ms,
                                                int32_t follow_relaunch,
                                                zemora_status_packet_fn on_packet,
                                                zemora_status_event_fn on_event, void* context) {
  if (!client) return ZEMORA_STATUS_END_BAD_ARGUMENT;
  statusclient::FollowOptions options;
  // A null or empty name keeps the default pipe in FollowOptions.
  if (pipe && *pipe) options.pipe = pipe;
  options.waitMs = wait_ms;
  options.pollMs = poll_ms;
  options.followRelaunch = follow_relaunch != 0;
  statusclient::FollowEvents events;
  // Without an event callback, the event handlers stay unset.
  if (on_event) {
    events.connected = [&](const std::wstring&) {
      on_event(context, ZEMORA_STATUS_EVENT_CONNECTED, 0);
    };
    events.noServer = [&](const std::wstring&, uint32_t error) {
      on_event(context, ZEMORA_STATUS_EVENT_NO_SERVER, error);
    };
    events.closed = [&] { on_event(context, ZEMORA_STATUS_EVENT_CLOSED, 0); };
    events.badPacket = [&] { on_event(context, ZEMORA_STATUS_EVENT_BAD_PACKET, 0); };
  }
  events.packet = [&](const statusclient::StatusPacket& packet) {
    // With no packet callback, every packet is accepted. Otherwise the caller's zero reply is
    // passed back as false.
    if (!on_packet) return true;
    return on_packet(context, packet.code, packet.parameter, packet.hasParameter ? 1 : 0) != 0;
  };
  // The event lambdas capture the callbacks and context by reference, so they belong to this call
  // only.
  return EndCode(client->client.Follow(options, events));
}

void ZEMORA_STATUS_CALL zemora_status_cancel(zemora_status_client* client) {
  if (client) client->client.Cancel();
}

// Passes the code and parameter to the client library's text lookup and returns whatever string it
// gives.
const wchar_t* ZEMORA_STATUS_CALL zemora_status_describe(int32_t code, int32_t parameter) {
  return statusclient::DescribeStatus(code, parameter);
}

}  // extern "C"
