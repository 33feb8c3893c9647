// Bounds on what TinyXML can build from a text, taken without mirroring its
// grammar: whatever it makes of quotes, declarations or broken UTF-8, it
// cannot make more nodes than there are '<' nor more attributes than '='.
#pragma once

#include <cstddef>

class TiXmlNode;

namespace zemora {

struct MarkupCounts {
  size_t tags = 0;        // every '<': elements, end tags, comments, declarations
  size_t attributes = 0;  // every '='
};

MarkupCounts CountMarkup(const char* text, size_t size);

// The stack a TinyXML parse (and the document's release) of a text with
// these counts can need: it recurses once for each level of elements, and
// there are no more levels than tags.
size_t ParseStackBytes(const MarkupCounts& counts);

// The deepest element nesting below `top`, walked without recursion.
size_t ElementDepth(const TiXmlNode& top);

}  // namespace zemora
