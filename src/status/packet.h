// The wire format of the status pipe: a 4-byte little-endian payload size,
// then the payload: kind (1 byte, always 0), code (int32) and, in 9-byte
// payloads, a parameter (int32). Both ends build and read payloads here only,
// so the layout is written once.
#pragma once

#include <cstdint>
#include <cstring>

namespace zemora {

// The pipe the parent connects to when the updater is not given "lp".
constexpr wchar_t kDefaultStatusPipeName[] = L"\\\\.\\pipe\\{85634BBD-AE35-4cdd-83A9-C0720DD61F59}";
// Payloads below this size cannot hold a code.
constexpr uint32_t kMinStatusPayload = 5;
// Payloads above this size end the connection.
constexpr uint32_t kMaxStatusPayload = 10485760;

struct StatusPayload {
  uint8_t bytes[9] = {};
  uint32_t size = 0;
};

inline StatusPayload MakeStatusPayload(int32_t code) {
  StatusPayload p;
  std::memcpy(p.bytes + 1, &code, 4);
  p.size = 5;
  return p;
}

inline StatusPayload MakeStatusPayload(int32_t code, int32_t parameter) {
  StatusPayload p = MakeStatusPayload(code);
  std::memcpy(p.bytes + 5, &parameter, 4);
  p.size = 9;
  return p;
}

struct StatusFields {
  uint8_t kind = 0;
  int32_t code = 0;
  int32_t parameter = 0;
  bool hasParameter = false;  // payload of 9 bytes or more
};

// The fields of `size` payload bytes; a payload too short for a field leaves
// it 0, and the bytes after the parameter do not count.
inline StatusFields ReadStatusPayload(const void* payload, uint32_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(payload);
  StatusFields fields;
  if (size >= 1) fields.kind = bytes[0];
  if (size >= kMinStatusPayload) std::memcpy(&fields.code, bytes + 1, 4);
  if (size >= 9) {
    std::memcpy(&fields.parameter, bytes + 5, 4);
    fields.hasParameter = true;
  }
  return fields;
}

}  // namespace zemora
