// What the fuzz targets hand to the native stand-ins of Win32 and global.dll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/global_api.h"

// The one file CreateFileW can open and map: `path` with these bytes.
void SetMappedFile(const std::wstring& path, const uint8_t* data, size_t size);

// A folder of this process for files TinyXML loads; ends with '/'.
std::string ScratchFolder();
void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size);

// The update-info reply ZemoraHttpUtils::Get answers (and Update.xml holds);
// Get fails when `queryFails` is set.
struct FakeService {
  std::string reply;
  bool queryFails = false;
  // The downloader's messages for one transfer, (code, total, done) each;
  // an end code (9, 10 or 11) always follows, as the downloader promises.
  std::vector<PumpMessage> messages;
  int32_t endCode = 9;
  // The MD5 every file has.
  std::wstring fileMd5 = L"0123456789abcdef0123456789abcdef";
};
FakeService& Service();
