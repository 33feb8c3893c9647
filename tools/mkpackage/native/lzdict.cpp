// Host-side encoder and decoder of the lzdict1 patch format: the new file
// as one raw LZMA stream whose dictionary starts out holding the old file
// (liblzma's preset dictionary), optionally after the x86 branch
// conversion of both files.
//   lzdict encode OLD NEW PATCH x86|plain
//   lzdict decode OLD PATCH NEW
// Layout (little-endian): "ZMLZDIC1", old size (8), new size (8), CRC-32 of
// the new file (4), filter (1: 0 plain, 1 x86), LZMA properties (5), stream.
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "x86_branches.h"

namespace {

const char kMagic[8] = {'Z', 'M', 'L', 'Z', 'D', 'I', 'C', '1'};
const size_t kHeaderSize = 34;
// liblzma's largest dictionary; the old and the new file share it.
const uint64_t kMaxWindow = uint64_t(1536) << 20;

bool ReadFile(const char* path, std::vector<uint8_t>& bytes, size_t reserveAfter = 0) {
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  bool ok = fseek(file, 0, SEEK_END) == 0;
  long size = ok ? ftell(file) : -1;
  ok = size >= 0 && fseek(file, 0, SEEK_SET) == 0;
  if (ok) {
    bytes.reserve(size_t(size) + reserveAfter);
    bytes.resize(size_t(size));
    ok = size == 0 || fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  }
  fclose(file);
  return ok;
}

bool WriteFile(const char* path, const uint8_t* data, size_t size) {
  FILE* file = fopen(path, "wb");
  if (!file) return false;
  bool ok = (size == 0 || fwrite(data, 1, size, file) == size);
  return fclose(file) == 0 && ok;
}

void PutLe(uint8_t* at, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) at[i] = uint8_t(value >> (8 * i));
}

uint64_t GetLe(const uint8_t* at, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

int Fail(const std::string& why) {
  fprintf(stderr, "lzdict: %s\n", why.c_str());
  return 1;
}

// The new file's CRC-32 and size, read in pieces.
bool CrcOfFile(FILE* file, uint32_t& crc, uint64_t& size) {
  std::vector<uint8_t> piece(1 << 20);
  crc = 0;
  size = 0;
  for (;;) {
    const size_t got = fread(piece.data(), 1, piece.size(), file);
    crc = lzma_crc32(piece.data(), got, crc);
    size += got;
    if (got < piece.size()) return ferror(file) == 0 && fseek(file, 0, SEEK_SET) == 0;
  }
}

int Encode(const char* oldPath, const char* newPath, const char* patchPath, bool x86) {
  std::vector<uint8_t> old;
  if (!ReadFile(oldPath, old)) return Fail("cannot read the old file");
  std::unique_ptr<FILE, int (*)(FILE*)> opened(fopen(newPath, "rb"), fclose);
  FILE* input = opened.get();
  uint32_t crc = 0;
  uint64_t newSize = 0;
  if (!input || !CrcOfFile(input, crc, newSize)) return Fail("cannot read the new file");
  // The new file streams through liblzma's own x86 filter, the same
  // conversion from position 0, so that it is never held whole.
  if (x86) x86_branches::Convert(old.data(), old.size(), 0, true);
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME)) return Fail("no preset");
  // Binary trees keyed by two bytes need no hash table sized by the
  // dictionary: a quarter less memory than bt4 for patches 0.2 % larger.
  options.mf = LZMA_MF_BT2;
  const uint64_t window = uint64_t(old.size()) + newSize;
  if (window > kMaxWindow) return Fail("old and new file too large together");
  options.dict_size = window < 4096 ? 4096 : uint32_t(window);
  options.preset_dict = old.empty() ? nullptr : old.data();
  options.preset_dict_size = uint32_t(old.size());
  lzma_filter filters[3] = {{LZMA_FILTER_X86, nullptr},
                            {LZMA_FILTER_LZMA1, &options},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_filter* chain = x86 ? filters : filters + 1;

  uint8_t head[kHeaderSize];
  memcpy(head, kMagic, sizeof(kMagic));
  PutLe(head + 8, old.size(), 8);
  PutLe(head + 16, newSize, 8);
  PutLe(head + 24, crc, 4);
  head[28] = x86 ? 1 : 0;
  head[29] = uint8_t((options.pb * 5 + options.lp) * 9 + options.lc);
  PutLe(head + 30, options.dict_size, 4);

  // Written as it is coded: the builder stops a patch that has grown larger
  // than another of the same file.
  FILE* file = fopen(patchPath, "wb");
  if (!file) return Fail("cannot write the patch");
  bool written = fwrite(head, 1, kHeaderSize, file) == kHeaderSize;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&stream, chain) != LZMA_OK) {
    fclose(file);
    return Fail("the encoder does not start");
  }
  // The encoder holds its own copy of the dictionary.
  std::vector<uint8_t>().swap(old);
  std::vector<uint8_t> piece(1 << 20), chunk(1 << 16);
  uint64_t fed = 0;
  bool readable = true;
  lzma_ret result = LZMA_OK;
  while (written && readable && result == LZMA_OK) {
    if (stream.avail_in == 0 && fed < newSize) {
      const uint64_t left = newSize - fed;
      const size_t got = fread(piece.data(), 1, left < piece.size() ? size_t(left) : piece.size(), input);
      readable = got > 0;
      fed += got;
      stream.next_in = piece.data();
      stream.avail_in = got;
    }
    stream.next_out = chunk.data();
    stream.avail_out = chunk.size();
    result = lzma_code(&stream, fed < newSize ? LZMA_RUN : LZMA_FINISH);
    const size_t produced = chunk.size() - stream.avail_out;
    written = fwrite(chunk.data(), 1, produced, file) == produced && fflush(file) == 0;
  }
  lzma_end(&stream);
  written = fclose(file) == 0 && written;
  if (!written) return Fail("cannot write the patch");
  if (!readable) return Fail("the new file changed while it was read");
  if (result != LZMA_STREAM_END) return Fail("encoding failed (" + std::to_string(result) + ")");
  return 0;
}

int Decode(const char* oldPath, const char* patchPath, const char* newPath) {
  std::vector<uint8_t> old, patch;
  if (!ReadFile(patchPath, patch)) return Fail("cannot read the patch");
  if (patch.size() < kHeaderSize || memcmp(patch.data(), kMagic, sizeof(kMagic)) != 0) {
    return Fail("not an lzdict1 patch");
  }
  const uint8_t* head = patch.data();
  const uint64_t oldSize = GetLe(head + 8, 8), newSize = GetLe(head + 16, 8);
  const uint8_t filter = head[28], model = head[29];
  const uint32_t dictionary = uint32_t(GetLe(head + 30, 4));
  if (filter > 1) return Fail("unknown filter");
  if (model >= 9 * 5 * 5) return Fail("bad LZMA properties");
  if (oldSize > kMaxWindow || newSize > kMaxWindow ||
      dictionary < oldSize + newSize) {
    return Fail("dictionary smaller than the two files");
  }
  if (!ReadFile(oldPath, old, size_t(newSize)) || old.size() != oldSize) {
    return Fail("made for an old file of another size");
  }
  if (filter) x86_branches::Convert(old.data(), old.size(), 0, true);

  lzma_options_lzma options = {};
  options.dict_size = dictionary;
  options.lc = model % 9;
  options.lp = model / 9 % 5;
  options.pb = model / 45;
  options.preset_dict = old.empty() ? nullptr : old.data();
  options.preset_dict_size = uint32_t(old.size());
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<uint8_t> fresh(size_t(newSize) + 1);  // one spare byte shows overlong output
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return Fail("the decoder does not start");
  stream.next_in = head + kHeaderSize;
  stream.avail_in = patch.size() - kHeaderSize;
  stream.next_out = fresh.data();
  stream.avail_out = fresh.size();
  lzma_ret result = lzma_code(&stream, LZMA_FINISH);
  lzma_end(&stream);
  if (result != LZMA_STREAM_END) return Fail("damaged stream (" + std::to_string(result) + ")");
  if (stream.avail_in != 0) return Fail("bytes after the stream's end");
  if (fresh.size() - stream.avail_out != newSize) return Fail("the stream's length differs");
  fresh.pop_back();
  if (filter) x86_branches::Convert(fresh.data(), fresh.size(), 0, false);
  if (lzma_crc32(fresh.data(), fresh.size(), 0) != GetLe(head + 24, 4)) {
    return Fail("the new file's CRC-32 differs");
  }
  return WriteFile(newPath, fresh.data(), fresh.size()) ? 0 : Fail("cannot write the new file");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && strcmp(argv[1], "encode") == 0) {
    bool x86 = strcmp(argv[5], "x86") == 0;
    if (!x86 && strcmp(argv[5], "plain") != 0) return Fail("filter is x86 or plain");
    return Encode(argv[2], argv[3], argv[4], x86);
  }
  if (argc == 5 && strcmp(argv[1], "decode") == 0) return Decode(argv[2], argv[3], argv[4]);
  return Fail("usage: lzdict encode OLD NEW PATCH x86|plain | lzdict decode OLD PATCH NEW");
}
