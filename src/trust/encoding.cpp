/*
 * Turns release texts into bytes and numbers while accepting one spelling of each: padded base64
 * with zero spare bits, fixed-length lowercase hexadecimal, and decimal without leading zeros
 * under a caller's bound. The two helpers give a character's digit value or -1, and each decoder
 * refuses the whole text on the first -1.
 */
#include "trust/encoding.h"

namespace zemora {

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool DecodeBase64(const std::string& text, std::string& bytes) {
  bytes.clear();
  // Empty text passes and yields empty bytes.
  if (text.size() % 4 != 0) return false;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    bool last = at + 4 == text.size();
    size_t padding = 0;
    if (last && text[at + 3] == '=') padding = text[at + 2] == '=' ? 2 : 1;
    uint32_t group = 0;
    for (size_t i = 0; i < 4; ++i) {
      int value = i < 4 - padding ? Base64Value(text[at + i]) : 0;
      if (value < 0) return false;
      group = (group << 6) | static_cast<uint32_t>(value);
    }
    // A non-zero bit that padding drops would give a second spelling.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
      // "AB==" leaves group 0x1000, whose low 16 bits are not zero, so it is refused; "AA=="
      // decodes to one zero byte.
      return false;
    }
    bytes.push_back(static_cast<char>(group >> 16));
    if (padding < 2) bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1) bytes.push_back(static_cast<char>(group & 0xFF));
  }
  return true;
}

bool IsLowerHex(const std::string& text, size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (HexValue(c) < 0) return false;
  }
  return true;
}

bool DecodeLowerHex(const std::string& text, size_t size, std::string& bytes) {
  bytes.clear();
  if (!IsLowerHex(text, size * 2)) return false;
  for (size_t i = 0; i < size; ++i) {
    bytes.push_back(static_cast<char>(HexValue(text[2 * i]) * 16 + HexValue(text[2 * i + 1])));
  }
  return true;
}

std::string ToLowerHex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0x0F]);
  }
  return text;
}

bool ParseCanonicalDecimal(const std::string& text, uint64_t largest, uint64_t& value) {
  // Twenty digits is the length of UINT64_MAX; "0" passes, "007" does not.
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying: with largest 4294967295, "4294967295" meets 429496729 against
    // (4294967295 - 5) / 10 = 429496729 and passes, while "4294967296" meets 429496728 and fails.
    if (number > (largest - digit) / 10) return false;
    number = number * 10 + digit;
  }
  value = number;
  return true;
}

}  // namespace zemora
