/*
 * Splits a signed body into its header line and ordered name=value fields, refusing any byte
 * layout outside that one form. It also offers lookups over the result. SplitSignedBody runs
 * first; FieldValues and EachNameOnce only read the fields it produced.
 */
#include "trust/signed_body.h"

#include <algorithm>
#include <set>

namespace zemora {

namespace {

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool SplitSignedBody(const std::string& bytes, SignedBody& body, std::string& why) {
  body = SignedBody();
  if (bytes.size() > kLargestSignedBody) {
    why = "body longer than " + std::to_string(kLargestSignedBody) + " bytes";
    return false;
  }
  if (bytes.empty() || bytes.back() != '\n') {
    why = "body does not end with a line break";
    return false;
  }
  for (char c : bytes) {
    // Rejects tab and carriage return as well; "\n" is the only control byte that survives.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n') {
      why = "control character in body";
      return false;
    }
  }
  size_t start = 0;
  bool first = true;
  while (start < bytes.size()) {
    // The body ends in "\n", so find always succeeds inside the loop.
    size_t end = bytes.find('\n', start);
    std::string line = bytes.substr(start, end - start);
    start = end + 1;
    if (first) {
      body.header = line;
      first = false;
      continue;
    }
    size_t equals = line.find('=');
    // "h\nepoch=3\n" gives header "h" and field epoch = "3"; an empty line or "=3" is malformed.
    if (equals == std::string::npos || equals == 0 ||
        !std::all_of(line.begin(), line.begin() + equals, IsNameCharacter)) {
      why = "malformed line: " + line.substr(0, 80);
      return false;
    }
    std::string value = line.substr(equals + 1);
    // An empty value passes; blanks inside or after the value are kept.
    if (!value.empty() && value[0] == ' ') {
      why = "blank after '=' in line: " + line.substr(0, 80);
      return false;
    }
    body.fields.push_back({line.substr(0, equals), value});
  }
  return true;
}

std::vector<std::string> FieldValues(const SignedBody& body, const char* name) {
  std::vector<std::string> values;
  for (const BodyField& field : body.fields) {
    if (field.name == name) values.push_back(field.value);
  }
  return values;
}

bool EachNameOnce(const SignedBody& body, const std::vector<std::string>& repeatable,
                  std::string& why) {
  std::set<std::string> seen;
  for (const BodyField& field : body.fields) {
    if (std::find(repeatable.begin(), repeatable.end(), field.name) != repeatable.end()) continue;
    // insert reports false on a name already seen.
    if (!seen.insert(field.name).second) {
      why = "duplicated field: " + field.name;
      return false;
    }
  }
  return true;
}

}  // namespace zemora
