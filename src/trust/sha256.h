// SHA-256 through Windows' BCrypt.
#pragma once

#include <cstdint>
#include <string>

namespace zemora {

// Lowercase hexadecimal SHA-256 of `bytes`; empty when BCrypt fails.
std::string Sha256Hex(const std::string& bytes);

// The file's SHA-256 (lowercase hexadecimal) and size, read in pieces.
// False when it cannot be opened or read whole.
bool Sha256OfFile(const std::wstring& path, std::string& hex, uint64_t& size);

}  // namespace zemora
