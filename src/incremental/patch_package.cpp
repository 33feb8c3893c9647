/*
 * Reads a patch package through a read-only mapping of the whole file. The layout is a 4-byte
 * magic, a 2-byte count of at least 2, and a first sub-package with a 4-byte length and CRC-32.
 * That sub-package is extracted into the emptied work folder so config\setup.xml can be parsed.
 * Next comes an 8-byte header and a payload whose CRC is checked at once but which is extracted
 * only by UnpackPayload. UnpackPayload then releases the view and mapping and keeps the file
 * handle. Paths are resolved once, in the constructor.
 */
#include "incremental/patch_package.h"

#include <windows.h>

#include <cstring>

#include "archive/seven_zip_extract.h"
#include "base/file_facts.h"
#include "base/long_path.h"
#include "base/text.h"
#include "incremental/folder_ops.h"
#include "log/log.h"
#include "shared/global_api.h"

namespace zemora {

namespace {

const uint8_t kMagic[4] = {0x7A, 0x7A, 0x64, 0x2E};  // "zzd."
// 4 bytes of magic, 2 bytes of count, then 4 bytes of length and 4 bytes of CRC.
const uint64_t kFirstHeaderSize = 14;
// 4 bytes of length, then 4 bytes of CRC.
const uint64_t kSecondHeaderSize = 8;

// Resolved once ("/", "." and ".." as the system reads them): every path of
// the install is built from these, and file calls take them in the
// extended-length form, which resolves nothing.
std::wstring Resolved(std::wstring path) {
  std::wstring full = FullPath(path);
  // If FullPath returns empty, the path is kept as given.
  return full.empty() ? path : full;
}

std::wstring WithBackslash(std::wstring folder) {
  folder = Resolved(std::move(folder));
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder;
}

// Bytes beyond the end of the file read as zero.
uint32_t ReadLittleEndian(const uint8_t* data, uint64_t size, uint64_t offset, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    // For example, bytes 02 00 at offset 4 with width 2 give 2. A truncated header reads as zeros
    // instead of going past the view, and the size checks that follow reject it.
    if (offset + i < size) value |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
  }
  return value;
}

bool CheckSubPackage(const uint8_t* data, uint32_t length, uint32_t storedCrc,
                     const std::wstring& workFolder) {
  // The CRC covers exactly `length` bytes starting at `data`, seeded with 0.
  if (Crc32Utils::CRC32(0, data, length) != storedCrc) {
    Log(Error, "CRC verification failed for %S", workFolder.c_str());
    Log(Error, "extract setup.xml failed");
    return false;
  }
  return true;
}

bool UnpackSubPackage(const uint8_t* data, uint32_t length, uint32_t storedCrc,
                      const std::wstring& workFolder) {
  if (!CheckSubPackage(data, length, storedCrc, workFolder)) return false;
  if (!ExtractFromMemory(data, length, workFolder)) {
    Log(Error, "extract setup.xml failed");
    return false;
  }
  return true;
}

}  // namespace

PatchPackage::PatchPackage(std::wstring packagePath, std::wstring workFolder,
                           std::wstring installFolder)
    : packagePath(Resolved(std::move(packagePath))),
      workFolder(WithBackslash(std::move(workFolder))),
      installFolder(WithBackslash(std::move(installFolder))) {}

bool ExtractFromMemory(const uint8_t* data, uint32_t size, const std::wstring& folder) {
  I7zExtract* extractor = Create7zExtractor();
  if (!extractor) {
    Log(Error, "cannot get the 7z extract interface");
    return false;
  }
  int32_t status = extractor->ExtractToFolder(data, size, folder.c_str());
  // The extractor is released whether or not extraction succeeded; only status 0 counts as
  // success.
  extractor->Release();
  return status == 0;
}

bool OpenPatchPackage(PatchPackage& package) {
  package.file.reset(CreateFileW(ExtendedLengthPath(package.packagePath).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
  if (!package.file) {
    Log(Error, "cannot open %S for read: %d", package.packagePath.c_str(),
        static_cast<int>(GetLastError()));
    return false;
  }
  const uint64_t size = GetFileSize(package.file.get(), nullptr);
  package.mapping.reset(
      CreateFileMappingW(package.file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!package.mapping) {
    Log(Error, "create file mapping on %S failed: %d", package.packagePath.c_str(),
        static_cast<int>(GetLastError()));
    return false;
  }
  package.view.reset(MapViewOfFile(package.mapping.get(), FILE_MAP_READ, 0, 0, 0));
  if (!package.view.get()) {
    Log(Error, "map file view failed: %d", static_cast<int>(GetLastError()));
    return false;
  }
  const auto* data = static_cast<const uint8_t*>(package.view.get());

  uint8_t magic[4] = {};
  // Copying with a bound means a file shorter than 4 bytes compares zeros and fails the magic
  // check.
  for (uint64_t i = 0; i < 4 && i < size; ++i) magic[i] = data[i];
  if (std::memcmp(magic, kMagic, 4) != 0) {
    Log(Error, "patch package magic number not match");
    return false;
  }
  uint32_t count = ReadLittleEndian(data, size, 4, 2);
  if (count < 2) {
    Log(Error, "invalid package count: %d", static_cast<int>(count));
    return false;
  }
  if (size < kFirstHeaderSize) {
    Log(Error, "invalid file size: %d", static_cast<int>(size));
    return false;
  }
  const uint64_t length1 = ReadLittleEndian(data, size, 6, 4);
  const uint32_t crc1 = ReadLittleEndian(data, size, 10, 4);
  // The lengths are 32-bit values summed in 64 bits, so this cannot wrap. For example, with size
  // 100, length1 80 gives 94 and passes, while length1 90 gives 104 and is rejected.
  if (kFirstHeaderSize + length1 > size) {
    Log(Error, "invalid file size: %d, sub package size: %d", static_cast<int>(size),
        static_cast<int>(length1));
    return false;
  }

  // The work folder is emptied and recreated, so files from an earlier extraction cannot mix with
  // this package's.
  DeleteFolderTree(package.workFolder);
  CreateFoldersAbove(package.workFolder);

  if (!UnpackSubPackage(data + kFirstHeaderSize, static_cast<uint32_t>(length1), crc1,
                        package.workFolder)) {
    return false;
  }
  if (!ParseSetupManifest(package.manifest, package.workFolder + L"config\\setup.xml")) {
    Log(Error, "parse setup.xml failed");
    return false;
  }

  // The second header starts right after the first sub-package's bytes.
  const uint64_t second = kFirstHeaderSize + length1;
  if (size < second + kSecondHeaderSize) {
    Log(Error, "invalid file size: %d", static_cast<int>(size));
    return false;
  }
  const uint64_t length2 = ReadLittleEndian(data, size, second, 4);
  const uint32_t crc2 = ReadLittleEndian(data, size, second + 4, 4);
  if (second + kSecondHeaderSize + length2 > size) {
    Log(Error, "invalid file size: %d, sub package size: %d", static_cast<int>(size),
        static_cast<int>(length2));
    return false;
  }
  package.payload = data + second + kSecondHeaderSize;
  package.payloadSize = static_cast<uint32_t>(length2);
  // `payload` points into the mapped view and is valid only until UnpackPayload releases it.
  return CheckSubPackage(package.payload, package.payloadSize, crc2, package.workFolder);
}

bool UnpackPayload(PatchPackage& package) {
  // A null payload (open failed, or already unpacked) gives false without extracting. Because the
  // pointer and view are cleared afterwards, a second call also returns false.
  bool unpacked = package.payload && ExtractFromMemory(package.payload, package.payloadSize,
                                                       package.workFolder);
  if (package.payload && !unpacked) Log(Error, "extract setup.xml failed");
  package.payload = nullptr;
  package.view.reset();
  package.mapping.reset();
  return unpacked;
}

bool LoadPatchPackage(PatchPackage& package) {
  // UnpackPayload runs only after OpenPatchPackage succeeds, since it needs the payload that Open
  // set.
  return OpenPatchPackage(package) && UnpackPayload(package);
}

}  // namespace zemora
