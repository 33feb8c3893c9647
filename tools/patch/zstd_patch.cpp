#include "zstd_patch.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <memory>
#include <new>

#include "base/text.h"
#include "frame_writer.h"

namespace {

const size_t kOutputChunk = 4 << 20;
// The decoder is fed this much at a time so the writer can follow it.
const size_t kInputSlice = 256 << 10;
// As large as a 32-bit decoder's window may be.
const unsigned long long kWholeLimit = 1ull << 30;

struct DCtxDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
using Decoder = std::unique_ptr<ZSTD_DCtx, DCtxDeleter>;

bool ZstdFailed(size_t code, std::wstring& error) {
  if (!ZSTD_isError(code)) return false;
  error = L"bad patch: " + zemora::Utf8ToWide(ZSTD_getErrorName(code));
  return true;
}

// Every frame states its size: the decoder writes straight into one buffer
// of the new file's size, which a second thread hashes and writes out.
bool DecodeWhole(ZSTD_DCtx* context, const MappedFile& patch, unsigned char* whole, size_t size,
                 OutputFile& output, std::wstring& error) {
  if (ZstdFailed(ZSTD_DCtx_setParameter(context, ZSTD_d_stableOutBuffer, 1), error) ||
      ZstdFailed(ZSTD_DCtx_setParameter(context, ZSTD_d_forceIgnoreChecksum,
                                        ZSTD_d_ignoreChecksum), error)) {
    return false;
  }
  FrameWriter writer(patch.data(), patch.size(), whole, output);
  if (!writer.Start(error)) return false;
  ZSTD_outBuffer out = {whole, size, 0};
  size_t pending = 0;
  for (size_t at = 0; at < patch.size();) {
    size_t slice = patch.size() - at < kInputSlice ? patch.size() - at : kInputSlice;
    ZSTD_inBuffer in = {patch.data() + at, slice, 0};
    size_t before = out.pos;
    pending = ZSTD_decompressStream(context, &out, &in);
    if (ZstdFailed(pending, error)) return false;
    if (in.pos == 0 && out.pos == before) break;  // no room left for what remains
    at += in.pos;
    if (!writer.Advance(out.pos)) break;
  }
  if (!writer.Finish(error)) return false;
  if (pending != 0 || out.pos != size) {
    error = L"bad patch: truncated";
    return false;
  }
  return true;
}

// Frames of unknown size: through the decoder's own window, which checks
// the checksums itself.
bool DecodeStream(ZSTD_DCtx* context, const MappedFile& patch, OutputFile& output,
                  std::wstring& error) {
  std::unique_ptr<char[]> chunk(new (std::nothrow) char[kOutputChunk]);
  if (!chunk) {
    error = L"out of memory";
    return false;
  }
  ZSTD_inBuffer in = {patch.data(), patch.size(), 0};
  size_t pending = 0;  // 0 between frames; otherwise a frame is unfinished
  for (;;) {
    ZSTD_outBuffer out = {chunk.get(), kOutputChunk, 0};
    pending = ZSTD_decompressStream(context, &out, &in);
    if (ZstdFailed(pending, error)) return false;
    if (out.pos > 0 && !output.Write(chunk.get(), out.pos, error)) return false;
    // Done when the input is used up and the decoder has nothing left to
    // flush; a full chunk may hide more output.
    if (in.pos == in.size && out.pos < out.size) break;
  }
  if (pending != 0) {
    error = L"bad patch: truncated";
    return false;
  }
  return true;
}

}  // namespace

bool DecodeZstdPatch(const MappedFile& old, const MappedFile& patch, OutputFile& output,
                     std::wstring& error) {
  Decoder context(ZSTD_createDCtx());
  if (!context) {
    error = L"out of memory";
    return false;
  }
  // Patches use a window as large as the file; the decoder allocates only
  // what the frame asks for, up to the 32-bit maximum. The old file is the
  // reference of every frame.
  if (ZstdFailed(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX),
                 error) ||
      ZstdFailed(ZSTD_DCtx_loadDictionary_advanced(context.get(), old.data(), old.size(),
                                                   ZSTD_dlm_byRef, ZSTD_dct_rawContent),
                 error)) {
    return false;
  }
  // Unknown sizes and damaged frames report as huge: the stream path says why.
  unsigned long long size = ZSTD_findDecompressedSize(patch.data(), patch.size());
  if (size <= kWholeLimit) {
    std::unique_ptr<unsigned char[]> whole(new (std::nothrow) unsigned char[size ? size : 1]);
    if (whole) {
      return DecodeWhole(context.get(), patch, whole.get(), static_cast<size_t>(size), output,
                         error);
    }
  }
  return DecodeStream(context.get(), patch, output, error);
}
