// Writes the output of a Zstandard patch on a thread of its own while the
// decoder still fills the buffer, and checks each frame's checksum on the
// way: on a 32-bit build the 64-bit hash alone costs about a fifth of the
// decode, and the decoder need not wait for it nor for the writes.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "base/handles.h"
#include "patch_io.h"

class FrameWriter {
 public:
  // `frames` are the patch's frames, whose decoded bytes follow each other
  // in `buffer`; the caller has checked that every frame states its size.
  FrameWriter(const unsigned char* frames, size_t framesSize, const unsigned char* buffer,
              OutputFile& output);
  ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  bool Start(std::wstring& error);
  // The first `filled` bytes of the buffer are final. False once the writer
  // has failed: the decoder may stop.
  bool Advance(size_t filled);
  // After the last Advance: waits until all is written and checked.
  bool Finish(std::wstring& error);

 private:
  static DWORD WINAPI Main(void* self);
  bool Run();
  size_t WaitForMore(size_t written);
  // False on a frame that cannot be read; frameOpen then tells whether a
  // frame with bytes is open (false: no frames left).
  bool NextFrame();
  bool EndFrame();

  const unsigned char* frames;
  size_t framesSize;
  const unsigned char* buffer;
  OutputFile& output;
  zemora::UniqueHandle thread;
  zemora::CriticalSection lock;
  CONDITION_VARIABLE moved;
  size_t filled = 0;
  bool done = false;    // no more Advance
  bool failed = false;  // set by the writer
  std::wstring failure;
  // The writer's own: where it is in the patch and in the current frame.
  size_t frameOffset = 0;
  unsigned long long frameLeft = 0;
  bool frameOpen = false;
  struct HashState;
  std::unique_ptr<HashState> hash;
};
