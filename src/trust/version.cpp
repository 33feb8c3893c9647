/*
 * Reads and writes four-part versions: the text is split at exactly three dots into decimal parts,
 * parts are compared from first to last, and VersionText joins them back with dots.
 */
#include "trust/version.h"

#include "trust/encoding.h"

namespace zemora {

bool ParseVersion(const std::string& text, Version& version) {
  Version parsed;
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t dot = text.find('.', start);
    bool last = i == 3;
    // Requires exactly three dots: "1.2.3" finds no dot for the third part and "1.2.3.4.5" finds
    // one in the fourth, so both are refused.
    if (last != (dot == std::string::npos)) return false;
    std::string number = text.substr(start, last ? std::string::npos : dot - start);
    uint64_t value = 0;
    if (!ParseCanonicalDecimal(number, UINT32_MAX, value)) return false;
    parsed.parts[i] = static_cast<uint32_t>(value);
    start = dot + 1;
  }
  // Written only on success, so a refused text leaves `version` as it was.
  version = parsed;
  return true;
}

bool ParseVersion(const std::wstring& text, Version& version) {
  std::string narrow;
  for (wchar_t c : text) {
    if (c > 0x7F) return false;
    narrow.push_back(static_cast<char>(c));
  }
  return ParseVersion(narrow, version);
}

int CompareVersions(const Version& a, const Version& b) {
  for (int i = 0; i < 4; ++i) {
    if (a.parts[i] != b.parts[i]) return a.parts[i] < b.parts[i] ? -1 : 1;
  }
  return 0;
}

std::string VersionText(const Version& version) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i) text.push_back('.');
    text += std::to_string(version.parts[i]);
  }
  return text;
}

}  // namespace zemora
