/*
 * Hashes a byte string or a file with SHA-256 through BCrypt and returns lowercase hexadecimal.
 * One algorithm provider is opened lazily for the whole process. Each Sha256Hash makes its own
 * hash object from it, feeds data in pieces of at most kPieceSize bytes and finishes once.
 */
#include "trust/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "base/handles.h"
#include "base/long_path.h"
#include "trust/encoding.h"

namespace zemora {

namespace {

const DWORD kPieceSize = 1 << 20;

// One provider serves the process, as for MD5: opening it costs more than a
// check hashes.
BCRYPT_ALG_HANDLE Sha256Provider() {
  // Initialised once; if opening fails, the handle stays null for the process and every Sha256Hash
  // reports !ok().
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
      return BCRYPT_ALG_HANDLE();
    }
    return opened;
  }();
  return provider;
}

class Sha256Hash {
 public:
  Sha256Hash() {
    BCRYPT_HASH_HANDLE created = nullptr;
    if (Sha256Provider() &&
        BCryptCreateHash(Sha256Provider(), &created, nullptr, 0, nullptr, 0, 0) == 0) {
      hash.reset(created);
    }
  }
  bool ok() const { return hash.valid(); }
  bool Add(const void* data, size_t size) {
    const BYTE* bytes = static_cast<const BYTE*>(data);
    while (size > 0) {
      // BCryptHashData takes a ULONG length, so a size_t larger than 1 MiB is fed in 1 MiB pieces.
      ULONG piece = size > kPieceSize ? kPieceSize : static_cast<ULONG>(size);
      if (BCryptHashData(hash.get(), const_cast<PUCHAR>(bytes), piece, 0) != 0) return false;
      bytes += piece;
      size -= piece;
    }
    return true;
  }
  std::string FinishHex() {
    BYTE digest[32];
    // Finishing ends the hash object's use, so FinishHex is called once per Sha256Hash.
    if (BCryptFinishHash(hash.get(), digest, 32, 0) != 0) return std::string();
    return ToLowerHex(digest, 32);
  }

 private:
  UniqueBcryptHash hash;
};

}  // namespace

std::string Sha256Hex(const std::string& bytes) {
  Sha256Hash sha;
  if (!sha.ok() || !sha.Add(bytes.data(), bytes.size())) return std::string();
  return sha.FinishHex();
}

bool Sha256OfFile(const std::wstring& path, std::string& hex, uint64_t& size) {
  UniqueFile file(CreateFileW(ExtendedLengthPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  Sha256Hash sha;
  if (!file || !sha.ok()) return false;
  std::vector<BYTE> piece(kPieceSize);
  uint64_t total = 0;
  while (true) {
    DWORD read = 0;
    if (!ReadFile(file.get(), piece.data(), kPieceSize, &read, nullptr)) return false;
    // ReadFile reports end of file as success with zero bytes read.
    if (read == 0) break;
    if (!sha.Add(piece.data(), read)) return false;
    total += read;
  }
  // hex and size are written only after the whole file was read.
  hex = sha.FinishHex();
  size = total;
  return !hex.empty();
}

}  // namespace zemora
