#include "lzdict_patch.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "buffer_follower.h"
#include "patch_format.h"

extern "C" {
#include "Bra.h"
#include "LzmaDec.h"
}

namespace {

const size_t kHeaderSize = 34;
// Decoded per step, so the writer keeps close behind the decoder.
const size_t kSlice = 1 << 20;

class Decoder {
 public:
  Decoder() { LzmaDec_Construct(&state); }
  ~Decoder() { LzmaDec_FreeProbs(&state, &kLzmaAlloc); }
  CLzmaDec state;
};

// Undoes the x86 filter, sums the CRC-32 and writes the new file, behind the
// decoder. The filter works on copies: the decoder still reads the filtered
// bytes as its dictionary.
class NewFileWriter : public BufferFollower::Sink {
 public:
  NewFileWriter(const unsigned char* data, bool x86, uint32_t wantedCrc, OutputFile& output)
      : data(data), x86(x86), wantedCrc(wantedCrc), output(output) {}

  bool Start(std::wstring& error) {
    if (x86) copy.reset(new (std::nothrow) unsigned char[kSlice]);
    if (x86 && !copy) {
      error = L"out of memory";
      return false;
    }
    return true;
  }

  bool Take(size_t ready, std::wstring& error) override {
    last = ready;
    while (written < ready) {
      size_t piece = ready - written < kSlice ? ready - written : kSlice;
      const unsigned char* bytes = data + written;
      if (x86) {
        memcpy(copy.get(), bytes, piece);
        // The converter stops short of the last few bytes, which need the
        // bytes after them; they come again with the next piece.
        unsigned char* end =
            z7_BranchConvSt_X86_Dec(copy.get(), piece, static_cast<UInt32>(written), &filterState);
        piece = static_cast<size_t>(end - copy.get());
        if (piece == 0) return true;
        bytes = copy.get();
      }
      crc = crc32(crc, bytes, static_cast<uInt>(piece));
      if (!output.Write(bytes, piece, error)) return false;
      written += piece;
    }
    return true;
  }

  // The last few bytes stay as they are, as the filter leaves them.
  bool End(std::wstring& error) override {
    if (last > written) {
      crc = crc32(crc, data + written, static_cast<uInt>(last - written));
      if (!output.Write(data + written, last - written, error)) return false;
    }
    if (crc != wantedCrc) {
      return BadPatch(error, L"the new file's CRC-32 differs (wrong old file?)");
    }
    return true;
  }

 private:
  const unsigned char* data;
  bool x86;
  uint32_t wantedCrc;
  OutputFile& output;
  std::unique_ptr<unsigned char[]> copy;
  UInt32 filterState = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  uLong crc = crc32(0, nullptr, 0);
  size_t written = 0;
  size_t last = 0;  // the end of what was handed over
};

// Decodes the stream into the window after the old file, handing each
// slice to the writer.
bool DecodeStream(Decoder& decoder, const unsigned char* stream, size_t streamSize, size_t total,
                  BufferFollower& follower, std::wstring& error) {
  CLzmaDec& state = decoder.state;
  const size_t start = state.dicPos;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  for (;;) {
    SizeT limit = total - state.dicPos > kSlice ? state.dicPos + kSlice : total;
    SizeT length = streamSize;
    SRes result = LzmaDec_DecodeToDic(&state, limit, stream, &length,
                                      limit == total ? LZMA_FINISH_END : LZMA_FINISH_ANY, &status);
    stream += length;
    streamSize -= length;
    if (result != SZ_OK) return BadPatch(error, L"damaged stream");
    if (!follower.Advance(state.dicPos - start)) return follower.Finish(error);
    if (limit == total) break;
    if (state.dicPos != limit) {
      return BadPatch(error, status == LZMA_STATUS_NEEDS_MORE_INPUT
                                 ? L"truncated stream"
                                 : L"the stream ends before the new file does");
    }
  }
  // A range coder that happens to stand at 0 here looks finished before the
  // end marker is read; one more step, with room for one more byte, reads it.
  if (status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK && streamSize != 0) {
    SizeT length = streamSize;
    if (LzmaDec_DecodeToDic(&state, total + 1, stream, &length, LZMA_FINISH_ANY, &status) !=
        SZ_OK) {
      return BadPatch(error, L"damaged stream");
    }
    streamSize -= length;
  }
  if (status == LZMA_STATUS_NEEDS_MORE_INPUT || status == LZMA_STATUS_NOT_FINISHED) {
    return BadPatch(error, L"truncated stream");
  }
  if (state.dicPos != total || (status != LZMA_STATUS_FINISHED_WITH_MARK &&
                                status != LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK)) {
    return BadPatch(error, L"the stream does not end with the new file");
  }
  if (streamSize != 0) return BadPatch(error, L"bytes after the end of the stream");
  return true;
}

}  // namespace

bool DecodeLzdictPatch(MappedFile& old, const MappedFile& patch, OutputFile& output,
                       std::wstring& error) {
  const unsigned char* head = patch.data();
  if (patch.size() < kHeaderSize) return BadPatch(error, L"truncated header");
  if (LittleEndian(head + 8, 8) != old.size()) {
    return BadPatch(error, L"made for an old file of another size");
  }
  const uint64_t oldSize = old.size(), newSize = LittleEndian(head + 16, 8);
  const uint32_t wantedCrc = static_cast<uint32_t>(LittleEndian(head + 24, 4));
  const unsigned char filter = head[28];
  const unsigned char* props = head + 29;
  if (filter > 1) return BadPatch(error, L"unknown filter");
  if (props[0] >= 9 * 5 * 5) return BadPatch(error, L"bad LZMA properties");
  // The window must hold both files: any match reaches back into the old one.
  if (LittleEndian(props + 1, 4) < oldSize + newSize || newSize > UINT32_MAX) {
    return BadPatch(error, L"dictionary smaller than the old and new files");
  }
  if (oldSize + newSize >= SIZE_MAX) {
    error = L"out of memory: the old and new files are too large for this process";
    return false;
  }
  const size_t total = static_cast<size_t>(oldSize + newSize);
  // One spare byte: room to read the end marker (see DecodeStream).
  std::unique_ptr<unsigned char[]> window(new (std::nothrow) unsigned char[total + 1]);
  if (!window) {
    error = L"out of memory: the old and new files do not fit in this process together";
    return false;
  }
  if (!old.ReadAll(window.get(), error)) return false;
  UInt32 filterState = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  if (filter == 1) z7_BranchConvSt_X86_Enc(window.get(), old.size(), 0, &filterState);

  Decoder decoder;
  if (LzmaDec_AllocateProbs(&decoder.state, props, LZMA_PROPS_SIZE, &kLzmaAlloc) != SZ_OK) {
    error = L"out of memory";
    return false;
  }
  CLzmaDec& state = decoder.state;
  state.dic = window.get();
  state.dicBufSize = total + 1;
  LzmaDec_Init(&state);
  // The window and the position counter both start after the old file, as
  // though the decoder had just decoded it.
  state.dicPos = old.size();
  state.processedPos = static_cast<UInt32>(oldSize);

  NewFileWriter writer(window.get() + old.size(), filter == 1, wantedCrc, output);
  BufferFollower follower(writer, L"bad patch: cannot write the new file");
  if (!writer.Start(error) || !follower.Start(error)) return false;
  if (!DecodeStream(decoder, head + kHeaderSize, patch.size() - kHeaderSize, total, follower,
                    error)) {
    return false;
  }
  return follower.Finish(error);
}
