// The nesting bound that guards TinyXML's recursive parser: it must never
// report less than the depth TinyXML actually reaches on the same text.
#include <tinyxml.h>

#include <cstdlib>
#include <string>

#include "update/xml_nesting.h"

namespace {

const size_t kLimit = 64;

size_t Depth(const TiXmlNode* node) {
  size_t deepest = 0;
  for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
    if (child->ToElement()) {
      size_t depth = 1 + Depth(child);
      if (depth > deepest) deepest = depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Padded as the reply parser pads it.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.append(4, '\0');
  size_t bound = ElementNestingUpperBound(text.c_str(), kLimit);
  if (bound > kLimit) return 0;
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  // A self-closing element takes a level of the DOM but never recurses, so
  // the bound leaves it out.
  if (Depth(&document) > bound + 1) abort();
  return 0;
}
