// Host-side encoder of the delta patch format: finds, for the new file, long
// approximate matches in the old one (a suffix array, then the forward and
// backward extension of each match as bsdiff does), and writes the three raw
// streams the package builder compresses:
//   delta_diff OLD NEW OUT   ->  OUT.control, OUT.extra; the difference
//                                stream on standard output, as it is made
// Control: LEB128 triples (add length, copy length, zigzag seek).
//   delta_diff --apply OLD STREAMS NEW  rebuilds NEW from unpacked streams.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <divsufsort.h>

#include "../../patch/delta_words.h"

namespace {

using Index = saidx_t;

int64_t MatchLength(const uint8_t* a, int64_t alen, const uint8_t* b, int64_t blen) {
  int64_t i = 0, end = std::min(alen, blen);
  // A word at a time: matches between two versions run for kilobytes.
  for (; i + 8 <= end; i += 8) {
    uint64_t x, y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    if (x != y) return i + __builtin_ctzll(x ^ y) / 8;
  }
  while (i < end && a[i] == b[i]) i++;
  return i;
}

// Where each prefix's suffixes begin in the sorted array: a search starts
// within its prefix's range instead of halving the whole array, whose first
// steps each miss the cache twice. Two-byte prefixes take 256 KiB; from an
// old file of 64 MiB on, three-byte ones (64 MiB, a quarter of the suffix
// array at most) skip eight more halvings: node.exe's search 51 s against 72.
class PrefixRanges {
 public:
  static int WidthFor(int64_t n) {
    // Either table may be asked for, so that tests reach both on small files.
    const char* forced = getenv("ZEMORA_DELTA_PREFIX_BYTES");
    if (forced && (strcmp(forced, "2") == 0 || strcmp(forced, "3") == 0)) return *forced - '0';
    return n >= (int64_t(64) << 20) ? 3 : 2;
  }

  PrefixRanges(const Index* I, const uint8_t* old, int64_t n)
      : width_(WidthFor(n)), first_((size_t(1) << (8 * width_)) + 1, Index(n + 1)) {
    for (int64_t x = n; x >= 1; x--) {
      if (I[x] + width_ <= n) first_[Key(old + I[x])] = Index(x);
    }
    for (size_t key = first_.size() - 1; key-- > 0;) {
      first_[key] = std::min(first_[key], first_[key + 1]);
    }
  }

  // Bounds that hold every suffix sharing the target's prefix between them:
  // the one before its range and the one after it. False when the target is
  // shorter than a prefix.
  bool Bounds(const uint8_t* target, int64_t size, int64_t n, int64_t* st, int64_t* en) const {
    if (size < width_) return false;
    const uint32_t key = Key(target);
    *st = first_[key] - 1;
    *en = std::min<int64_t>(first_[key + 1], n);
    return true;
  }

 private:
  uint32_t Key(const uint8_t* at) const {
    const uint32_t two = uint32_t(at[0]) << 8 | at[1];
    return width_ == 2 ? two : two << 8 | at[2];
  }

  int width_;
  std::vector<Index> first_;
};

// The longest match of `target` among the old file's suffixes. Every suffix
// between the two bounds shares the shorter of the bounds' common prefixes
// with the target, so each comparison starts past it: long matches would
// otherwise be compared again at every step of the search.
int64_t Search(const Index* I, const uint8_t* old, int64_t n, const PrefixRanges& ranges,
               const uint8_t* target, int64_t size, int64_t* pos) {
  int64_t st = 0, en = n;
  ranges.Bounds(target, size, n, &st, &en);
  int64_t stMatch = MatchLength(old + I[st], n - I[st], target, size);
  int64_t enMatch = MatchLength(old + I[en], n - I[en], target, size);
  while (en - st >= 2) {
    int64_t x = st + (en - st) / 2;
    const int64_t known = std::min(stMatch, enMatch);
    const int64_t limit = std::min<int64_t>(n - I[x], size);
    const int64_t match = known + MatchLength(old + I[x] + known, limit - known, target + known,
                                              size - known);
    if (match < limit && old[I[x] + match] < target[match]) {
      st = x;
      stMatch = match;
    } else {
      en = x;
      enMatch = match;
    }
  }
  *pos = stMatch > enMatch ? I[st] : I[en];
  return std::max(stMatch, enMatch);
}

// The difference stream, about as long as the new file, leaves in blocks:
// the builder packs it while the matches are still being found.
class DiffSink {
 public:
  explicit DiffSink(FILE* file) : file_(file) { bytes_.reserve(kBlock + 4); }
  void Put(uint8_t byte) {
    bytes_.push_back(byte);
    if (bytes_.size() >= kBlock) Flush();
  }
  bool Flush() {
    ok_ = ok_ && fwrite(bytes_.data(), 1, bytes_.size(), file_) == bytes_.size();
    bytes_.clear();
    return ok_;
  }
  bool Close() { return Flush() && fflush(file_) == 0; }

 private:
  static const size_t kBlock = 1 << 20;
  FILE* file_;
  std::vector<uint8_t> bytes_;
  bool ok_ = true;
};

// The difference stream's bytes for one add step (see delta_words.h).
void AddDifferences(const uint8_t* o, const uint8_t* c, size_t length, DiffSink& diff) {
  size_t i = 0;
  while (i < length) {
    size_t at = delta_words::DisplacementAt(o, i, length);
    for (size_t k = i; k < i + at; k++) diff.Put(c[k] - o[k]);
    if (at == 0) {
      diff.Put(c[i] - o[i]);
      i++;
      continue;
    }
    uint32_t a, b;
    memcpy(&a, o + i + at, 4);
    memcpy(&b, c + i + at, 4);
    for (int k = 0; k < 4; k++) diff.Put(static_cast<uint8_t>((b - a) >> (8 * k)));
    i += at + 4;
  }
}

void PutNumber(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

bool ReadFile(const char* path, std::vector<uint8_t>& data) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  data.resize(size > 0 ? size : 0);
  bool ok = size >= 0 && fread(data.data(), 1, data.size(), f) == data.size();
  fclose(f);
  return ok;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  // An empty stream has no buffer to hand over.
  bool ok = data.empty() || fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && ok;
}

uint64_t TakeNumber(const std::vector<uint8_t>& in, size_t& at, bool& ok) {
  uint64_t value = 0;
  for (int shift = 0; shift < 64 && at < in.size(); shift += 7) {
    uint8_t byte = in[at++];
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return value;
  }
  ok = false;
  return 0;
}

// The decoder's arithmetic on already unpacked streams, for the builder's
// verification: every step checked against the data it reads.
int Apply(const char* oldPath, const std::string& in, const char* newPath) {
  std::vector<uint8_t> old, control, diff, extra, out;
  if (!ReadFile(oldPath, old) || !ReadFile((in + ".control").c_str(), control) ||
      !ReadFile((in + ".diff").c_str(), diff) || !ReadFile((in + ".extra").c_str(), extra)) {
    fprintf(stderr, "delta_diff: cannot read the streams\n");
    return 1;
  }
  size_t at = 0, oldPos = 0, diffPos = 0, extraPos = 0;
  bool ok = true;
  while (ok && at < control.size()) {
    uint64_t add = TakeNumber(control, at, ok), copy = TakeNumber(control, at, ok);
    uint64_t seek = TakeNumber(control, at, ok);
    if (!ok || add > old.size() - oldPos || add > diff.size() - diffPos ||
        copy > extra.size() - extraPos) {
      ok = false;
      break;
    }
    size_t start = out.size();
    out.insert(out.end(), old.begin() + oldPos, old.begin() + oldPos + add);
    const uint8_t* o = old.data() + oldPos;
    for (size_t i = 0; i < add;) {
      size_t word = delta_words::DisplacementAt(o, i, add);
      size_t end = word ? i + word : i + 1;
      for (; i < end; i++) out[start + i] += diff[diffPos + i];
      if (word == 0) continue;
      uint32_t a, d;
      memcpy(&a, o + i, 4);
      memcpy(&d, diff.data() + diffPos + i, 4);
      a += d;
      memcpy(out.data() + start + i, &a, 4);
      i += 4;
    }
    out.insert(out.end(), extra.begin() + extraPos, extra.begin() + extraPos + copy);
    diffPos += add;
    extraPos += copy;
    uint64_t distance = (seek >> 1) + (seek & 1);
    oldPos += add;
    if (seek & 1 ? distance > oldPos : distance > old.size() - oldPos) ok = false;
    oldPos = seek & 1 ? oldPos - distance : oldPos + distance;
  }
  if (!ok || diffPos != diff.size() || extraPos != extra.size()) {
    fprintf(stderr, "delta_diff: the streams do not describe a file\n");
    return 1;
  }
  return WriteFile(newPath, out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint8_t> old, cur;
  if (argc == 5 && std::string(argv[1]) == "--apply") return Apply(argv[2], argv[3], argv[4]);
  if (argc != 4) {
    fprintf(stderr, "usage: delta_diff OLD NEW OUT | delta_diff --apply OLD STREAMS NEW\n");
    return 2;
  }
  if (!ReadFile(argv[1], old) || !ReadFile(argv[2], cur) || old.size() >= INT32_MAX) {
    fprintf(stderr, "delta_diff: cannot read the files (or the old one is 2 GiB or more)\n");
    return 1;
  }
  const int64_t n = old.size(), m = cur.size();
  // The empty suffix sorts first; Search relies on it being there.
  std::vector<Index> I(n + 1);
  I[0] = static_cast<Index>(n);
  // divsufsort refuses an empty input, whose only suffix is the empty one.
  if (n > 0 && divsufsort(old.data(), I.data() + 1, static_cast<saidx_t>(n)) != 0) {
    fprintf(stderr, "delta_diff: the suffix sort failed\n");
    return 1;
  }

  const PrefixRanges ranges(I.data(), old.data(), n);
  std::vector<uint8_t> control, extra;
  DiffSink diff(stdout);
  int64_t scan = 0, len = 0, pos = 0, lastscan = 0, lastpos = 0, lastoffset = 0;
  while (scan < m) {
    int64_t oldscore = 0;
    for (int64_t scsc = scan += len; scan < m; scan++) {
      len = Search(I.data(), old.data(), n, ranges, cur.data() + scan, m - scan, &pos);
      for (; scsc < scan + len; scsc++) {
        if (scsc + lastoffset < n && old[scsc + lastoffset] == cur[scsc]) oldscore++;
      }
      if ((len == oldscore && len != 0) || len > oldscore + 8) break;
      if (scan + lastoffset < n && old[scan + lastoffset] == cur[scan]) oldscore--;
    }
    if (len == oldscore && scan != m) continue;
    // Extend the previous match forward and this one backward; split any
    // overlap where the two scores balance.
    int64_t s = 0, best = 0, lenf = 0;
    for (int64_t i = 0; lastscan + i < scan && lastpos + i < n;) {
      if (old[lastpos + i] == cur[lastscan + i]) s++;
      i++;
      if (s * 2 - i > best * 2 - lenf) {
        best = s;
        lenf = i;
      }
    }
    int64_t lenb = 0;
    if (scan < m) {
      s = 0;
      best = 0;
      for (int64_t i = 1; scan >= lastscan + i && pos >= i; i++) {
        if (old[pos - i] == cur[scan - i]) s++;
        if (s * 2 - i > best * 2 - lenb) {
          best = s;
          lenb = i;
        }
      }
    }
    if (lastscan + lenf > scan - lenb) {
      int64_t overlap = (lastscan + lenf) - (scan - lenb), lens = 0;
      s = 0;
      best = 0;
      for (int64_t i = 0; i < overlap; i++) {
        if (cur[lastscan + lenf - overlap + i] == old[lastpos + lenf - overlap + i]) s++;
        if (cur[scan - lenb + i] == old[pos - lenb + i]) s--;
        if (s > best) {
          best = s;
          lens = i + 1;
        }
      }
      lenf += lens - overlap;
      lenb -= lens;
    }
    AddDifferences(old.data() + lastpos, cur.data() + lastscan, lenf, diff);
    const int64_t copy = (scan - lenb) - (lastscan + lenf);
    extra.insert(extra.end(), cur.begin() + lastscan + lenf, cur.begin() + scan - lenb);
    const int64_t seek = (pos - lenb) - (lastpos + lenf);
    PutNumber(control, lenf);
    PutNumber(control, copy);
    PutNumber(control, seek >= 0 ? static_cast<uint64_t>(seek) << 1
                                 : ((static_cast<uint64_t>(-seek) - 1) << 1) | 1);
    lastscan = scan - lenb;
    lastpos = pos - lenb;
    lastoffset = pos - scan;
  }
  std::string out = argv[3];
  if (!diff.Close() || !WriteFile(out + ".control", control) ||
      !WriteFile(out + ".extra", extra)) {
    fprintf(stderr, "delta_diff: cannot write %s.*\n", argv[3]);
    return 1;
  }
  return 0;
}
