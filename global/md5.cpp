#include <windows.h>
#include <bcrypt.h>

#include <memory>
#include <new>

#include "base/handles.h"
#include "shared/global_api.h"

namespace {

// Not hexadecimal, so it equals no MD5 text whatever the letter case.
const wchar_t kNoChecksum[] = L"<no md5>";
const DWORD kPieceSize = 1 << 20;

// Opening the provider costs more than hashing a small file, and an install
// hashes thousands: one provider serves the process (its handle may be shared
// by threads) and is never closed.
BCRYPT_ALG_HANDLE Md5Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_MD5_ALGORITHM, nullptr, 0) != 0) {
      return BCRYPT_ALG_HANDLE();
    }
    return opened;
  }();
  return provider;
}

using zemora::UniqueBcryptHash;

class Md5Hash {
 public:
  Md5Hash() {
    BCRYPT_ALG_HANDLE algorithm = Md5Provider();
    BCRYPT_HASH_HANDLE created = nullptr;
    if (algorithm && BCryptCreateHash(algorithm, &created, nullptr, 0, nullptr, 0, 0) == 0) {
      hash.reset(created);
    }
  }
  bool ok() const { return hash.valid(); }
  bool Add(const BYTE* data, DWORD size) {
    return BCryptHashData(hash.get(), const_cast<PUCHAR>(data), size, 0) == 0;
  }
  bool Finish(BYTE (&digest)[16]) { return BCryptFinishHash(hash.get(), digest, 16, 0) == 0; }

 private:
  UniqueBcryptHash hash;
};

}  // namespace

std::wstring CMD5Checksum::GetMD5(const std::wstring& path) {
  zemora::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return kNoChecksum;
  Md5Hash md5;
  // A small file gets a piece its own size, which the heap hands out without
  // mapping fresh pages. Without memory for the piece the file matches
  // nothing: no exception may leave the library.
  LARGE_INTEGER size = {};
  DWORD pieceSize = GetFileSizeEx(file.get(), &size) && size.QuadPart < kPieceSize
                        ? static_cast<DWORD>(size.QuadPart) + 1
                        : kPieceSize;
  std::unique_ptr<BYTE[]> piece(new (std::nothrow) BYTE[pieceSize]);
  bool ok = md5.ok() && piece;
  while (ok) {
    DWORD read = 0;
    if (!ReadFile(file.get(), piece.get(), pieceSize, &read, nullptr)) ok = false;
    else if (read == 0) break;
    else ok = md5.Add(piece.get(), read);
  }
  file.reset();
  BYTE digest[16];
  if (!ok || !md5.Finish(digest)) return kNoChecksum;
  static const wchar_t hex[] = L"0123456789abcdef";
  wchar_t text[33] = {};
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = hex[digest[i] >> 4];
    text[2 * i + 1] = hex[digest[i] & 15];
  }
  try {
    return text;
  } catch (const std::bad_alloc&) {
    return std::wstring();  // equals no MD5 and needs no memory
  }
}
