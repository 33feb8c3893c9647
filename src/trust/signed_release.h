// The signed_release element of a reply as it arrived: each part's signer,
// signature and base64 text, not yet decoded or believed.
#pragma once

#include <string>

namespace zemora {

struct SignedPart {
  bool present = false;
  std::string signer;     // 64 lowercase hexadecimal digits
  std::string signature;  // base64 of 64 bytes
  std::string text;       // base64 of the signed body
};

struct SignedReleaseParts {
  bool present = false;    // the reply has the element
  bool malformed = false;  // more than one element, or one part twice
  SignedPart keyList;
  SignedPart statement;
  SignedPart renewal;  // optional
};

}  // namespace zemora
