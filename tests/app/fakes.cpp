/*
 * Decodes a raw status payload so that written packets are recorded just like SendStatus calls.
 */
#include "app/fakes.h"

#include "status/packet.h"

namespace zemora {

bool FakeStatusChannel::WritePacket(const void* payload, uint32_t size) {
  StatusFields fields = ReadStatusPayload(payload, size);
  return Record(fields.code, fields.parameter, size);
}

}  // namespace zemora
