#include "zstd_patch.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <memory>

#include "base/text.h"

namespace {

const size_t kOutputChunk = 4 << 20;

struct DCtxDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

std::wstring ZstdError(size_t code) {
  return L"bad patch: " + zemora::Utf8ToWide(ZSTD_getErrorName(code));
}

}  // namespace

bool DecodeZstdPatch(const MappedFile& old, const MappedFile& patch, OutputFile& output,
                     std::wstring& error) {
  std::unique_ptr<ZSTD_DCtx, DCtxDeleter> context(ZSTD_createDCtx());
  if (!context) {
    error = L"out of memory";
    return false;
  }
  // Patches use a window as large as the file; the decoder allocates only
  // what the frame asks for, up to the 32-bit maximum.
  size_t status = ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX);
  if (!ZSTD_isError(status)) {
    status = ZSTD_DCtx_loadDictionary_advanced(context.get(), old.data(), old.size(),
                                               ZSTD_dlm_byRef, ZSTD_dct_rawContent);
  }
  if (ZSTD_isError(status)) {
    error = ZstdError(status);
    return false;
  }
  std::unique_ptr<char[]> chunk(new char[kOutputChunk]);
  ZSTD_inBuffer in = {patch.data(), patch.size(), 0};
  size_t pending = 0;  // 0 between frames; otherwise a frame is unfinished
  for (;;) {
    ZSTD_outBuffer out = {chunk.get(), kOutputChunk, 0};
    pending = ZSTD_decompressStream(context.get(), &out, &in);
    if (ZSTD_isError(pending)) {
      error = ZstdError(pending);
      return false;
    }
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
