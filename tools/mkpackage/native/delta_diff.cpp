// Host-side encoder of the delta patch format: finds, for the new file, long
// approximate matches in the old one (suffix array by Larsson-Sadakane prefix
// doubling, then the forward and backward extension of each match), and
// writes the three raw streams the package builder compresses:
//   delta_diff OLD NEW OUT   ->  OUT.control, OUT.diff, OUT.extra
// Control: LEB128 triples (add length, copy length, zigzag seek).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Index = int32_t;

void Split(Index* I, Index* V, int64_t start, int64_t len, int64_t h) {
  while (len >= 16) {
    const Index x = V[I[start + len / 2] + h];
    int64_t jj = 0, kk = 0;
    for (int64_t i = start; i < start + len; i++) {
      if (V[I[i] + h] < x) jj++;
      if (V[I[i] + h] == x) kk++;
    }
    jj += start;
    kk += jj;
    int64_t i = start, j = 0, k = 0;
    while (i < jj) {
      if (V[I[i] + h] < x) {
        i++;
      } else if (V[I[i] + h] == x) {
        std::swap(I[i], I[jj + j++]);
      } else {
        std::swap(I[i], I[kk + k++]);
      }
    }
    while (jj + j < kk) {
      if (V[I[jj + j] + h] == x) {
        j++;
      } else {
        std::swap(I[jj + j], I[kk + k++]);
      }
    }
    if (jj > start) Split(I, V, start, jj - start, h);
    for (i = 0; i < kk - jj; i++) V[I[jj + i]] = static_cast<Index>(kk - 1);
    if (jj == kk - 1) I[jj] = -1;
    len = start + len - kk;
    start = kk;
  }
  for (int64_t k = start, j; k < start + len; k += j) {
    j = 1;
    Index x = V[I[k] + h];
    for (int64_t i = 1; k + i < start + len; i++) {
      if (V[I[k + i] + h] < x) {
        x = V[I[k + i] + h];
        j = 0;
      }
      if (V[I[k + i] + h] == x) std::swap(I[k + j++], I[k + i]);
    }
    for (int64_t i = 0; i < j; i++) V[I[k + i]] = static_cast<Index>(k + j - 1);
    if (j == 1) I[k] = -1;
  }
}

// I: the suffix array of old (with the empty suffix first).
void SuffixSort(std::vector<Index>& I, std::vector<Index>& V, const uint8_t* old, int64_t n) {
  int64_t buckets[256] = {0};
  for (int64_t i = 0; i < n; i++) buckets[old[i]]++;
  for (int i = 1; i < 256; i++) buckets[i] += buckets[i - 1];
  for (int i = 255; i > 0; i--) buckets[i] = buckets[i - 1];
  buckets[0] = 0;
  for (int64_t i = 0; i < n; i++) I[++buckets[old[i]]] = static_cast<Index>(i);
  I[0] = static_cast<Index>(n);
  for (int64_t i = 0; i < n; i++) V[i] = static_cast<Index>(buckets[old[i]]);
  V[n] = 0;
  for (int i = 1; i < 256; i++) {
    if (buckets[i] == buckets[i - 1] + 1) I[buckets[i]] = -1;
  }
  I[0] = -1;
  for (int64_t h = 1; I[0] != -(n + 1); h += h) {
    int64_t len = 0, i = 0;
    while (i < n + 1) {
      if (I[i] < 0) {
        len -= I[i];
        i -= I[i];
      } else {
        if (len) I[i - len] = static_cast<Index>(-len);
        len = V[I[i]] + 1 - i;
        Split(I.data(), V.data(), i, len, h);
        i += len;
        len = 0;
      }
    }
    if (len) I[i - len] = static_cast<Index>(-len);
  }
  for (int64_t i = 0; i < n + 1; i++) I[V[i]] = static_cast<Index>(i);
}

int64_t MatchLength(const uint8_t* a, int64_t alen, const uint8_t* b, int64_t blen) {
  int64_t i = 0, end = std::min(alen, blen);
  while (i < end && a[i] == b[i]) i++;
  return i;
}

// The longest match of `target` among the old file's suffixes.
int64_t Search(const Index* I, const uint8_t* old, int64_t n, const uint8_t* target,
               int64_t size, int64_t* pos) {
  int64_t st = 0, en = n;
  while (en - st >= 2) {
    int64_t x = st + (en - st) / 2;
    if (memcmp(old + I[x], target, std::min<int64_t>(n - I[x], size)) < 0) {
      st = x;
    } else {
      en = x;
    }
  }
  int64_t x = MatchLength(old + I[st], n - I[st], target, size);
  int64_t y = MatchLength(old + I[en], n - I[en], target, size);
  *pos = x > y ? I[st] : I[en];
  return std::max(x, y);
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
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint8_t> old, cur;
  if (argc != 4) {
    fprintf(stderr, "usage: delta_diff OLD NEW OUT\n");
    return 2;
  }
  if (!ReadFile(argv[1], old) || !ReadFile(argv[2], cur) || old.size() >= INT32_MAX) {
    fprintf(stderr, "delta_diff: cannot read the files (or the old one is 2 GiB or more)\n");
    return 1;
  }
  const int64_t n = old.size(), m = cur.size();
  std::vector<Index> I(n + 1), V(n + 1);
  SuffixSort(I, V, old.data(), n);
  V.clear();
  V.shrink_to_fit();

  std::vector<uint8_t> control, diff, extra;
  diff.reserve(m);
  int64_t scan = 0, len = 0, pos = 0, lastscan = 0, lastpos = 0, lastoffset = 0;
  while (scan < m) {
    int64_t oldscore = 0;
    for (int64_t scsc = scan += len; scan < m; scan++) {
      len = Search(I.data(), old.data(), n, cur.data() + scan, m - scan, &pos);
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
    for (int64_t i = 0; i < lenf; i++) diff.push_back(cur[lastscan + i] - old[lastpos + i]);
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
  if (!WriteFile(out + ".control", control) || !WriteFile(out + ".diff", diff) ||
      !WriteFile(out + ".extra", extra)) {
    fprintf(stderr, "delta_diff: cannot write %s.*\n", argv[3]);
    return 1;
  }
  return 0;
}
