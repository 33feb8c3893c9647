/*
 * Takes upper bounds from raw characters to size the stack of a parse before TinyXML runs, and
 * measures the depth of the tree it builds. CountMarkup scans every byte, so a '<' or '=' inside
 * text or an attribute value also counts, which only raises the bounds.
 */
#include "base/markup_counts.h"

#include <tinyxml.h>

namespace zemora {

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

size_t ParseStackBytes(const MarkupCounts& counts) {
  // About 150 bytes a level (measured); twice that, and room for the caller.
  const size_t kPerTag = 320;
  const size_t kBase = 256 * 1024;
  // With 1,000 tags the result is 262,144 + 1,000 × 320 = 582,144 bytes.
  return kBase + counts.tags * kPerTag;
}

size_t ElementDepth(const TiXmlNode& top) {
  size_t depth = 0;
  size_t deepest = 0;
  const TiXmlNode* node = top.FirstChild();
  while (node) {
    if (node->ToElement() && depth + 1 > deepest) deepest = depth + 1;
    if (node->FirstChild()) {
      node = node->FirstChild();
      ++depth;
      continue;
    }
    // Climbs while the node has no next sibling and stops at `top`, so the walk never leaves the
    // subtree.
    while (node && !node->NextSibling() && node != &top) {
      node = node->Parent();
      --depth;
    }
    node = (node && node != &top) ? node->NextSibling() : nullptr;
  }
  return deepest;
}

}  // namespace zemora
