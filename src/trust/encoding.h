// Strict decoders for the texts of a signed release: exactly one spelling of
// each byte string is accepted, so nothing outside the signature steers what
// the bytes are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zemora {

// RFC 4648 base64, standard alphabet, padding required, no blanks; the unused
// bits of the last group must be zero. False on anything else.
bool DecodeBase64(const std::string& text, std::string& bytes);

// Exactly `size` bytes as 2 * size lowercase hexadecimal digits.
bool DecodeLowerHex(const std::string& text, size_t size, std::string& bytes);

// True when `text` is exactly `digits` lowercase hexadecimal digits.
bool IsLowerHex(const std::string& text, size_t digits);

std::string ToLowerHex(const uint8_t* data, size_t size);

// Unsigned decimal without sign or leading zeros, at most `largest`.
bool ParseCanonicalDecimal(const std::string& text, uint64_t largest, uint64_t& value);

}  // namespace zemora
