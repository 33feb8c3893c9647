// The x86 branch conversion that patch.exe undoes (the BCJ x86 filter): the
// 32-bit displacement of each CALL and JMP (E8/E9) whose top byte is 00 or
// FF becomes an absolute target, so that code which moved keeps its bytes.
// The skipping rules decide which E8/E9 bytes are taken as opcodes; they
// must match the decoder's exactly, or every later branch comes out wrong.
#pragma once

#include <cstddef>
#include <cstdint>

namespace x86_branches {

inline bool IsTopByte(uint8_t b) { return ((b + 1) & 0xFE) == 0; }

// Converts data[0..size) in place, the first byte at position `start`.
inline void Convert(uint8_t* data, size_t size, uint32_t start, bool encoding) {
  if (size < 5) return;
  const size_t limit = size - 4;
  const uint32_t ip = start + 5;
  uint32_t mask = 0;
  size_t pos = 0;
  for (;;) {
    size_t at = pos;
    while (at < limit && (data[at] & 0xFE) != 0xE8) at++;
    const size_t gap = at - pos;
    pos = at;
    if (at >= limit) return;
    uint8_t* p = data + at;
    if (gap > 2) {
      mask = 0;
    } else {
      mask >>= gap;
      if (mask != 0 && (mask > 4 || mask == 3 || IsTopByte(p[(mask >> 1) + 1]))) {
        mask = (mask >> 1) | 4;
        pos++;
        continue;
      }
    }
    if (!IsTopByte(p[4])) {
      mask = (mask >> 1) | 4;
      pos++;
      continue;
    }
    uint32_t value = uint32_t(p[1]) | uint32_t(p[2]) << 8 | uint32_t(p[3]) << 16 |
                     uint32_t(p[4]) << 24;
    const uint32_t here = ip + uint32_t(pos);
    pos += 5;
    value = encoding ? value + here : value - here;
    if (mask != 0) {
      const unsigned shift = (mask & 6) << 2;
      if (IsTopByte(uint8_t(value >> shift))) {
        value ^= (uint32_t(0x100) << shift) - 1;
        value = encoding ? value + here : value - here;
      }
      mask = 0;
    }
    p[1] = uint8_t(value);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value >> 16);
    p[4] = uint8_t(0 - ((value >> 24) & 1));
  }
}

}  // namespace x86_branches
