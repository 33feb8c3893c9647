// Writes the output of a Zstandard patch on a thread of its own while the
// decoder still fills the buffer (buffer_follower.h), and checks each
// frame's checksum on the way: on a 32-bit build the 64-bit hash alone costs
// about a fifth of the decode.
#pragma once

#include <memory>
#include <string>

#include "buffer_follower.h"
#include "patch_io.h"

class FrameWriter : private BufferFollower::Sink {
 public:
  // `frames` are the patch's frames, whose decoded bytes follow each other
  // in `buffer`; the caller has checked that every frame states its size.
  FrameWriter(const unsigned char* frames, size_t framesSize, const unsigned char* buffer,
              OutputFile& output);
  ~FrameWriter();

  bool Start(std::wstring& error);
  bool Advance(size_t filled) { return follower.Advance(filled); }
  bool Finish(std::wstring& error) { return follower.Finish(error); }

 private:
  bool Take(size_t ready, std::wstring& error) override;
  bool End(std::wstring& error) override;
  // False on a frame that cannot be read; frameOpen then tells whether a
  // frame with bytes is open (false: no frames left).
  bool NextFrame(std::wstring& error);
  bool EndFrame(std::wstring& error);

  const unsigned char* frames;
  size_t framesSize;
  const unsigned char* buffer;
  OutputFile& output;
  // Where the writer is in the buffer, in the patch and in the current frame.
  size_t written = 0;
  size_t frameOffset = 0;
  unsigned long long frameLeft = 0;
  bool frameOpen = false;
  struct HashState;
  std::unique_ptr<HashState> hash;
  // Last, so its thread stops before the rest goes.
  BufferFollower follower;
};
