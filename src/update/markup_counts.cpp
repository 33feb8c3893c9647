/*
 * Counts each '<' as a tag and each '=' as an attribute within the first `size` bytes.
 */
#include "update/markup_counts.h"

MarkupCounts CountMarkup(const char* text, size_t size) {
  MarkupCounts counts;
  for (size_t i = 0; i < size; ++i) {
    if (text[i] == '<') {
      ++counts.tags;
    } else if (text[i] == '=') {
      ++counts.attributes;
    }
  }
  return counts;
}
