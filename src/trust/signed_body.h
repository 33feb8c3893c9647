// The common layout of the signed bodies: a header line naming the kind and
// the format version, then "name=value" lines, each ending in "\n".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zemora {

// No body is larger; a longer one is refused before it is read.
constexpr size_t kLargestSignedBody = 16384;

struct BodyField {
  std::string name;
  std::string value;
};

struct SignedBody {
  std::string header;
  std::vector<BodyField> fields;  // in the body's order
};

// Splits `bytes`; false with `why` set when the body is longer than the
// bound, does not end in "\n", holds a carriage return or another control
// character, or a line is not "name=value" with a name of lowercase letters,
// digits and "_" and no blank after "=".
bool SplitSignedBody(const std::string& bytes, SignedBody& body, std::string& why);

// Every value of `name`, in order.
std::vector<std::string> FieldValues(const SignedBody& body, const char* name);

// False (with `why`) when a name outside `repeatable` occurs twice.
bool EachNameOnce(const SignedBody& body, const std::vector<std::string>& repeatable,
                  std::string& why);

}  // namespace zemora
