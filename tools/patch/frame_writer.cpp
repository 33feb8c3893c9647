/*
 * Serves as the BufferFollower sink for Zstandard output: as the decoder reports how much of the
 * buffer is final, Take writes it in pieces of at most 1 MiB, never across a frame boundary, and
 * feeds each piece to an XXH64 state. NextFrame walks the patch's frames in order to the next one
 * with content, skipping skippable frames and closing empty ones, and EndFrame checks the low 32
 * bits of the digest against the frame's stored checksum. Start must run before any bytes arrive,
 * since Take and NextFrame use the hash state.
 */
#include "frame_writer.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#define XXH_STATIC_LINKING_ONLY
#include <common/xxhash.h>

#include <new>

namespace {

// Pieces small enough that the writer keeps close behind the decoder.
const size_t kPiece = 1 << 20;

}  // namespace

// Allocated in Start with nothrow new, so a lack of memory is reported rather than thrown.
struct FrameWriter::HashState {
  XXH64_state_t state;
  bool checked = false;
  unsigned expected = 0;
};

FrameWriter::FrameWriter(const unsigned char* frames, size_t framesSize,
                         const unsigned char* buffer, OutputFile& output)
    : frames(frames),
      framesSize(framesSize),
      buffer(buffer),
      output(output),
      follower(*this, L"bad patch: frames do not add up") {}

FrameWriter::~FrameWriter() = default;

bool FrameWriter::Start(std::wstring& error) {
  hash.reset(new (std::nothrow) HashState);
  if (!hash) {
    error = L"out of memory: cannot start the writer";
    return false;
  }
  return follower.Start(error);
}

bool FrameWriter::Take(size_t ready, std::wstring& error) {
  while (written < ready) {
    // Bytes beyond the last frame's content leave no frame open; false with an empty error makes
    // the follower report its "frames do not add up" message.
    if (!frameOpen && (!NextFrame(error) || !frameOpen)) return false;
    size_t piece = ready - written < kPiece ? ready - written : kPiece;
    // Clipping to the frame's end keeps each hash state to one frame's bytes.
    if (piece > frameLeft) piece = static_cast<size_t>(frameLeft);
    XXH64_update(&hash->state, buffer + written, piece);
    if (!output.Write(buffer + written, piece, error)) return false;
    written += piece;
    frameLeft -= piece;
    if (frameLeft == 0 && !EndFrame(error)) return false;
  }
  return true;
}

// Only frames that decode to nothing may follow the last byte.
bool FrameWriter::End(std::wstring& error) {
  // A frame still open here means its content was not fully handed over.
  return !frameOpen && NextFrame(error) && !frameOpen;
}

// Skippable frames hold no output; a frame of no bytes is opened and ended
// here.
bool FrameWriter::NextFrame(std::wstring& error) {
  while (frameOffset < framesSize) {
    const unsigned char* at = frames + frameOffset;
    size_t left = framesSize - frameOffset;
    size_t size = ZSTD_findFrameCompressedSize(at, left);
    ZSTD_frameHeader header;
    if (ZSTD_isError(size) || ZSTD_getFrameHeader(&header, at, left) != 0) return false;
    frameOffset += size;
    if (header.frameType == ZSTD_skippableFrame) continue;
    // A frame without a stated size cannot be split out of the shared buffer.
    if (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN) return false;
    XXH64_reset(&hash->state, 0);
    hash->checked = header.checksumFlag != 0;
    if (hash->checked) {
      // The checksum is the frame's last four bytes, little-endian.
      const unsigned char* end = frames + frameOffset - 4;
      hash->expected = end[0] | end[1] << 8 | end[2] << 16 | static_cast<unsigned>(end[3]) << 24;
    }
    frameLeft = header.frameContentSize;
    frameOpen = true;
    if (frameLeft != 0) return true;
    if (!EndFrame(error)) return false;
  }
  return true;
}

bool FrameWriter::EndFrame(std::wstring& error) {
  frameOpen = false;
  if (hash->checked &&
      static_cast<unsigned>(XXH64_digest(&hash->state) & 0xFFFFFFFFu) != hash->expected) {
    error = L"bad patch: Restored data doesn't match checksum";
    return false;
  }
  return true;
}
