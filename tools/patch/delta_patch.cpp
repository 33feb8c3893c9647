/*
 * Decodes a delta-format patch: checks the header against the old file, starts three LZMA streams
 * over consecutive regions of the patch, then replays the control steps. Each step reads add, copy
 * and seek numbers from stream 0; emit moves add bytes from the difference stream, summed with the
 * old bytes at oldPos, and copy bytes from the extra stream, both through a 4 MiB chunk into the
 * output while a CRC-32 runs over them. Every step's bounds are checked before bytes move, and the
 * control stream must run out exactly when the new file ends.
 */
#include "delta_patch.h"

#include "delta_words.h"
#include "patch_format.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" {
#include "LzmaDec.h"
}

namespace {

// 8 magic + 8 + 8 sizes + 4 CRC = 28, plus three 21-byte stream entries = 91.
const size_t kHeaderSize = 91;
const size_t kChunk = 4 << 20;

// One raw LZMA stream of a known decoded size, read in order.
class LzmaStream {
 public:
  LzmaStream() { LzmaDec_Construct(&decoder); }
  ~LzmaStream() { LzmaDec_Free(&decoder, &kLzmaAlloc); }

  bool Start(const unsigned char* props, const unsigned char* packed, uint64_t packedSize,
             uint64_t rawSize) {
    if (LzmaDec_Allocate(&decoder, props, LZMA_PROPS_SIZE, &kLzmaAlloc) != SZ_OK) return false;
    LzmaDec_Init(&decoder);
    source = packed;
    sourceLeft = static_cast<size_t>(packedSize);
    left = rawSize;
    return true;
  }

  // Exactly `size` bytes, or false when the stream holds fewer.
  bool Read(unsigned char* dest, size_t size) {
    // A read past the stream's stated decoded size is refused before decoding.
    if (size > left) return false;
    size_t done = 0;
    while (done < size) {
      SizeT outLength = size - done;
      SizeT inLength = sourceLeft;
      ELzmaStatus status;
      SRes result = LzmaDec_DecodeToBuf(&decoder, dest + done, &outLength, source, &inLength,
                                        LZMA_FINISH_ANY, &status);
      source += inLength;
      sourceLeft -= inLength;
      done += outLength;
      // A call that neither consumed input nor produced output means the stream ran dry, so the
      // loop stops rather than spin.
      if (result != SZ_OK || (outLength == 0 && inLength == 0)) return false;
    }
    left -= size;
    return true;
  }

  uint64_t remaining() const { return left; }

 private:
  CLzmaDec decoder;
  const unsigned char* source = nullptr;
  size_t sourceLeft = 0;
  uint64_t left = 0;
};

// LEB128 numbers from the control stream, through a small buffer.
class ControlReader {
 public:
  explicit ControlReader(LzmaStream& stream) : stream(stream) {}

  bool Next(uint64_t& value) {
    value = 0;
    // At most ten bytes, seven bits each, low group first: 0xAC 0x02 gives 0x2C | 2 << 7 = 300; a
    // tenth byte with its high bit set fails.
    for (int shift = 0; shift < 64; shift += 7) {
      if (position == filled && !Refill()) return false;
      unsigned char byte = buffer[position++];
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) return true;
    }
    return false;
  }

  // Both the buffer and the stream must be empty, so unread control bytes count as leftovers.
  bool Exhausted() const { return position == filled && stream.remaining() == 0; }

 private:
  bool Refill() {
    uint64_t left = stream.remaining();
    // Reads the smaller of 64 KiB and what the stream still holds.
    size_t size = left < sizeof(buffer) ? static_cast<size_t>(left) : sizeof(buffer);
    if (size == 0 || !stream.Read(buffer, size)) return false;
    position = 0;
    filled = size;
    return true;
  }

  LzmaStream& stream;
  unsigned char buffer[1 << 16];
  size_t position = 0;
  size_t filled = 0;
};

}  // namespace

bool DecodeDeltaPatch(const MappedFile& old, const MappedFile& patch, OutputFile& output,
                      std::wstring& error) {
  const unsigned char* head = patch.data();
  if (patch.size() < kHeaderSize) return BadPatch(error, L"truncated header");
  if (LittleEndian(head + 8, 8) != old.size()) {
    return BadPatch(error, L"made for an old file of another size");
  }
  const uint64_t newSize = LittleEndian(head + 16, 8);
  const uint32_t wantedCrc = static_cast<uint32_t>(LittleEndian(head + 24, 4));
  LzmaStream streams[3];
  uint64_t offset = kHeaderSize;
  for (int i = 0; i < 3; ++i) {
    const unsigned char* entry = head + 28 + 21 * i;
    uint64_t raw = LittleEndian(entry, 8), packed = LittleEndian(entry + 8, 8);
    // offset starts at 91, which is within the patch, and grows only by checked amounts, so this
    // subtraction cannot wrap.
    if (packed > patch.size() - offset) return BadPatch(error, L"truncated stream");
    if (!streams[i].Start(entry + 16, head + offset, packed, raw)) {
      return BadPatch(error, L"stream properties refused, or out of memory");
    }
    offset += packed;
  }
  if (offset != patch.size()) return BadPatch(error, L"bytes after the last stream");
  // Only the difference and extra streams produce new-file bytes; the control stream's size is not
  // part of the sum.
  if (streams[1].remaining() + streams[2].remaining() != newSize) {
    return BadPatch(error, L"stream sizes do not add up to the new file");
  }

  ControlReader control(streams[0]);
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunk]);
  const unsigned char* oldBytes = old.data();
  uint64_t oldPos = 0, newPos = 0;
  uint32_t crc = crc32(0, nullptr, 0);
  // Moves `length` bytes of one stream through the chunk into the output.
  // A displacement that straddles the end of an add step's piece makes the
  // piece a few bytes longer (the chunk has room for them).
  auto emit = [&](uint64_t length, bool add) {
    const unsigned char* from = oldBytes + oldPos;
    LzmaStream& stream = streams[add ? 1 : 2];
    size_t done = 0;
    while (done < length) {
      // Stopping 8 bytes short of the chunk leaves room for the extension below, which adds at
      // most a 3-byte prefix and a 4-byte displacement.
      size_t end = done + (length - done < kChunk - 8 ? static_cast<size_t>(length - done)
                                                      : kChunk - 8);
      if (!stream.Read(chunk.get(), end - done)) return BadPatch(error, L"stream too short");
      for (size_t i = done; add && i < end;) {
        // The limit is the whole add length, so a displacement may run past this chunk but never
        // past the add piece.
        size_t word = delta_words::DisplacementAt(from, i, static_cast<size_t>(length));
        if (word == 0) {
          chunk[i - done] += from[i];
          ++i;
          continue;
        }
        // A displacement crossing the chunk's end pulls its remaining bytes from the stream now;
        // with end = 100, i = 98 and word = 1 it needs 103, so 3 more bytes are read and the next
        // chunk starts at 103.
        if (i + word + 4 > end) {
          if (!stream.Read(&chunk[end - done], i + word + 4 - end)) {
            return BadPatch(error, L"stream too short");
          }
          end = i + word + 4;
        }
        // The opcode bytes before the displacement are still added byte by byte.
        for (size_t stop = i + word; i < stop; ++i) chunk[i - done] += from[i];
        uint32_t value, delta;
        // memcpy reads the unaligned words; the 32-bit sum wraps as the encoder's difference
        // expects.
        memcpy(&value, from + i, 4);
        memcpy(&delta, &chunk[i - done], 4);
        value += delta;
        memcpy(&chunk[i - done], &value, 4);
        i += 4;
      }
      crc = crc32(crc, chunk.get(), static_cast<uInt>(end - done));
      if (!output.Write(chunk.get(), end - done, error)) return false;
      done = end;
    }
    // Only add steps consume the old file; copy bytes come from the extra stream alone.
    if (add) oldPos += length;
    return true;
  };
  while (newPos < newSize) {
    uint64_t add, copy, seek;
    if (!control.Next(add) || !control.Next(copy) || !control.Next(seek)) {
      return BadPatch(error, L"control stream too short");
    }
    // Compared against what is left rather than summed, so huge values cannot overflow newPos.
    if (add > newSize - newPos || copy > newSize - newPos - add) {
      return BadPatch(error, L"step beyond the new file");
    }
    if (add > old.size() - oldPos) return BadPatch(error, L"step beyond the old file");
    if (!emit(add, true) || !emit(copy, false)) return false;
    newPos += add + copy;
    // Zigzag: even numbers move forward, odd ones back.
    uint64_t distance = (seek >> 1) + (seek & 1);
    // Backward moves may reach 0 and forward ones may reach old.size() exactly, where the next add
    // must then be empty; seek = 5 gives distance 3 back and seek = 4 gives 2 forward.
    if (seek & 1 ? distance > oldPos : distance > old.size() - oldPos) {
      return BadPatch(error, L"seek beyond the old file");
    }
    oldPos = seek & 1 ? oldPos - distance : oldPos + distance;
  }
  // Steps left over after the new file is complete are rejected.
  if (!control.Exhausted()) return BadPatch(error, L"control stream too long");
  if (crc != wantedCrc) {
    return BadPatch(error, L"the new file's CRC-32 differs (wrong old file?)");
  }
  return true;
}
