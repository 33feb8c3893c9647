// Suffix array by prefix doubling (Larsson and Sadakane, "Faster Suffix
// Sorting"): ternary-split refinement of groups of suffixes that share their
// first h bytes, doubling h until every group is a single suffix.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace delta_sort {

using Index = int32_t;

// Splits the group I[start..start+len) three ways by the key V[I[i]+h] (less, equal, greater than
// the middle entry's key), recursing on the less part and looping on the greater part; groups
// under 16 entries go to the selection pass below.
inline void Split(Index* I, Index* V, int64_t start, int64_t len, int64_t h) {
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
    // The less part is split while the equal part's members still hold their old group number, so
    // keys read during that recursion do not see the new numbers set on the next line.
    if (jj > start) Split(I, V, start, jj - start, h);
    // A group's number is the index of its last member: an equal part at 10..12 gets V = 12 for
    // all three suffixes.
    for (i = 0; i < kk - jj; i++) V[I[jj + i]] = static_cast<Index>(kk - 1);
    if (jj == kk - 1) I[jj] = -1;
    len = start + len - kk;
    start = kk;
  }
  // Each pass moves every entry with the smallest remaining key to the front, with j counting
  // them, and that run becomes the next group.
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
inline void SuffixSort(std::vector<Index>& I, std::vector<Index>& V, const uint8_t* old, int64_t n) {
  int64_t buckets[256] = {0};
  for (int64_t i = 0; i < n; i++) buckets[old[i]]++;
  for (int i = 1; i < 256; i++) buckets[i] += buckets[i - 1];
  // Shifting the prefix sums leaves buckets[c] = count of bytes below c, and slot 0 stays free for
  // the empty suffix; for "ab" that gives a = 0, b = 1, so I[1] = 0 and I[2] = 1, after which
  // buckets hold each group's last index.
  for (int i = 255; i > 0; i--) buckets[i] = buckets[i - 1];
  buckets[0] = 0;
  for (int64_t i = 0; i < n; i++) I[++buckets[old[i]]] = static_cast<Index>(i);
  I[0] = static_cast<Index>(n);
  for (int64_t i = 0; i < n; i++) V[i] = static_cast<Index>(buckets[old[i]]);
  V[n] = 0;
  for (int i = 1; i < 256; i++) {
    // A bucket of one byte value holds a single suffix, which is already in place.
    if (buckets[i] == buckets[i - 1] + 1) I[buckets[i]] = -1;
  }
  I[0] = -1;
  // The loop ends when one sorted run covers all n + 1 entries, since I[0] then holds minus that
  // run's length.
  for (int64_t h = 1; I[0] != -(n + 1); h += h) {
    int64_t len = 0, i = 0;
    while (i < n + 1) {
      // A negative entry starts a run of finished suffixes of that length; adjacent runs are
      // merged into one negative count at the start of the first.
      if (I[i] < 0) {
        len -= I[i];
        i -= I[i];
      } else {
        if (len) I[i - len] = static_cast<Index>(-len);
        // V of a group's first member is the group's last index, so this is the group's size.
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

}  // namespace delta_sort
