// A thread that follows a decoder through one output buffer: the decoder
// says how far the buffer is final, and the thread hands each new stretch to
// a sink (which checks and writes it), so the decoder need not wait for the
// checks nor for the writes.
#pragma once

#include <windows.h>

#include <string>

#include "base/handles.h"

class BufferFollower {
 public:
  class Sink {
   public:
    // Takes the buffer's bytes up to `ready`, which grows from call to call.
    virtual bool Take(size_t ready, std::wstring& error) = 0;
    // After the last byte: whatever checks the whole.
    virtual bool End(std::wstring& error) = 0;

   protected:
    ~Sink() = default;
  };

  // `failure` is the message for a sink that fails without saying why.
  BufferFollower(Sink& sink, const wchar_t* failure);
  // Stops the thread; the sink must outlive this.
  ~BufferFollower();
  BufferFollower(const BufferFollower&) = delete;
  BufferFollower& operator=(const BufferFollower&) = delete;

  bool Start(std::wstring& error);
  // The first `filled` bytes of the buffer are final. False once the sink
  // has failed: the decoder may stop.
  bool Advance(size_t filled);
  // After the last Advance: waits until the sink has taken all and ended.
  bool Finish(std::wstring& error);

 private:
  static DWORD WINAPI Main(void* self);
  bool Run(std::wstring& error);
  size_t WaitForMore(size_t taken);

  Sink& sink;
  zemora::UniqueHandle thread;
  zemora::CriticalSection lock;
  CONDITION_VARIABLE moved;
  size_t filled = 0;
  bool done = false;    // no more Advance
  bool failed = false;  // set by the thread
  std::wstring failure;
};
