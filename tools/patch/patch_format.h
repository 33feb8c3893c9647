// What the LZMA-based patch formats share: header fields, the message of a
// refused patch and the allocator the LZMA decoder takes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" {
#include "7zTypes.h"
}

inline uint64_t LittleEndian(const unsigned char* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

inline bool BadPatch(std::wstring& error, const wchar_t* why) {
  error = std::wstring(L"bad patch: ") + why;
  return false;
}

inline void* LzmaAlloc(ISzAllocPtr, size_t size) { return malloc(size); }
inline void LzmaFree(ISzAllocPtr, void* address) { free(address); }
const ISzAlloc kLzmaAlloc = {LzmaAlloc, LzmaFree};
