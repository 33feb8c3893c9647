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

struct FrameWriter::HashState {
  XXH64_state_t state;
  bool checked = false;
  unsigned expected = 0;
};

FrameWriter::FrameWriter(const unsigned char* frames, size_t framesSize,
                         const unsigned char* buffer, OutputFile& output)
    : frames(frames), framesSize(framesSize), buffer(buffer), output(output) {
  InitializeConditionVariable(&moved);
}

FrameWriter::~FrameWriter() {
  if (!thread) return;
  {
    zemora::ScopedLock hold(lock);
    done = true;
    failed = true;  // the writer stops when it next waits
  }
  WakeAllConditionVariable(&moved);
  WaitForSingleObject(thread.get(), INFINITE);
}

bool FrameWriter::Start(std::wstring& error) {
  hash.reset(new (std::nothrow) HashState);
  if (hash) thread.reset(CreateThread(nullptr, 0, Main, this, 0, nullptr));
  if (!thread) {
    error = L"out of memory: cannot start the writer";
    return false;
  }
  return true;
}

bool FrameWriter::Advance(size_t now) {
  {
    zemora::ScopedLock hold(lock);
    if (failed) return false;
    filled = now;
  }
  WakeAllConditionVariable(&moved);
  return true;
}

bool FrameWriter::Finish(std::wstring& error) {
  {
    zemora::ScopedLock hold(lock);
    done = true;
  }
  WakeAllConditionVariable(&moved);
  WaitForSingleObject(thread.get(), INFINITE);
  thread.reset();
  if (failed) error = failure;
  return !failed;
}

DWORD WINAPI FrameWriter::Main(void* self) {
  FrameWriter& writer = *static_cast<FrameWriter*>(self);
  if (!writer.Run()) {
    zemora::ScopedLock hold(writer.lock);
    writer.failed = true;
    if (writer.failure.empty()) writer.failure = L"bad patch: frames do not add up";
  }
  WakeAllConditionVariable(&writer.moved);
  return 0;
}

size_t FrameWriter::WaitForMore(size_t written) {
  zemora::ScopedLock hold(lock);
  while (filled == written && !done && !failed) {
    SleepConditionVariableCS(&moved, lock.get(), INFINITE);
  }
  return failed ? written : filled;
}

bool FrameWriter::Run() {
  size_t written = 0;
  for (size_t ready; (ready = WaitForMore(written)) != written;) {
    while (written < ready) {
      if (!frameOpen && (!NextFrame() || !frameOpen)) return false;
      size_t piece = ready - written < kPiece ? ready - written : kPiece;
      if (piece > frameLeft) piece = static_cast<size_t>(frameLeft);
      XXH64_update(&hash->state, buffer + written, piece);
      std::wstring error;
      if (!output.Write(buffer + written, piece, error)) {
        zemora::ScopedLock hold(lock);
        failure = error;
        return false;
      }
      written += piece;
      frameLeft -= piece;
      if (frameLeft == 0 && !EndFrame()) return false;
    }
  }
  {
    zemora::ScopedLock hold(lock);
    if (failed) return false;
  }
  // Only frames that decode to nothing may follow the last byte.
  return !frameOpen && NextFrame() && !frameOpen;
}

// Skippable frames hold no output; a frame of no bytes is opened and ended
// here.
bool FrameWriter::NextFrame() {
  while (frameOffset < framesSize) {
    const unsigned char* at = frames + frameOffset;
    size_t left = framesSize - frameOffset;
    size_t size = ZSTD_findFrameCompressedSize(at, left);
    ZSTD_frameHeader header;
    if (ZSTD_isError(size) || ZSTD_getFrameHeader(&header, at, left) != 0) return false;
    frameOffset += size;
    if (header.frameType == ZSTD_skippableFrame) continue;
    if (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN) return false;
    XXH64_reset(&hash->state, 0);
    hash->checked = header.checksumFlag != 0;
    if (hash->checked) {
      const unsigned char* end = frames + frameOffset - 4;
      hash->expected = end[0] | end[1] << 8 | end[2] << 16 | static_cast<unsigned>(end[3]) << 24;
    }
    frameLeft = header.frameContentSize;
    frameOpen = true;
    if (frameLeft != 0) return true;
    if (!EndFrame()) return false;
  }
  return true;
}

bool FrameWriter::EndFrame() {
  frameOpen = false;
  if (hash->checked &&
      static_cast<unsigned>(XXH64_digest(&hash->state) & 0xFFFFFFFFu) != hash->expected) {
    zemora::ScopedLock hold(lock);
    failure = L"bad patch: Restored data doesn't match checksum";
    return false;
  }
  return true;
}
