// Native stand-ins for the Win32 calls of the fuzzed code. Text conversions
// follow Windows' rules closely enough (invalid UTF-8 becomes U+FFFD); files
// and events live in memory.
#include <windows.h>
#include <dbghelp.h>

#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "native_files.h"

namespace {

enum class Kind { Event, File, Mapping };
// kind lets WaitForSingleObject refuse file and mapping handles, and signalled matters only for
// events.
struct NativeHandle {
  Kind kind;
  bool signalled = false;
};

// The one mappable file: its path and the caller's bytes, held by pointer and not copied, so the
// bytes must outlive every view.
std::wstring gPath;
const uint8_t* gData = nullptr;
size_t gSize = 0;

// One code point from UTF-8 at `p` (`left` bytes); U+FFFD and one byte for
// anything malformed, overlong or a surrogate.
char32_t DecodeUtf8(const unsigned char* p, size_t left, size_t& used) {
  // used stays 1 on every failure, so a bad sequence costs one byte and decoding resumes at the
  // next one.
  used = 1;
  unsigned char c = p[0];
  if (c < 0x80) return c;
  // Lead bytes C2 to DF start two-byte sequences, E0 to EF three and F0 to F4 four; continuation
  // bytes and C0 or C1 lead nothing.
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || n > left) return 0xFFFD;
  // The lead byte keeps 7 minus n payload bits. For E2 82 AC, v goes 0x2, 0x82, 0x20AC.
  char32_t v = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
    v = (v << 6) | (p[i] & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and surrogates are refused. ED A0 80 builds 0xD800 and
  // gives U+FFFD, and A0 and 80 then each decode to another U+FFFD.
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
      (v >= 0xD800 && v <= 0xDFFF)) {
    return 0xFFFD;
  }
  used = n;
  return v;
}

// Inverts DecodeUtf8, so 0x20AC gives E2 82 AC; the caller keeps v at most 0x10FFFF and outside
// the surrogates.
std::string EncodeUtf8(char32_t v) {
  std::string out;
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (v >> 18));
    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
  return out;
}

}  // namespace

void SetMappedFile(const std::wstring& path, const uint8_t* data, size_t size) {
  gPath = path;
  gData = data;
  gSize = size;
}

std::string ScratchFolder() {
  // Never destroyed, so that the exit handler can still read it.
  static const std::string* folder = [] {
    // TMPDIR is used if set and non-empty, else /tmp. The process id keeps parallel fuzzing
    // processes apart, as in /tmp/zemora-fuzz-4242/.
    const char* base = getenv("TMPDIR");
    auto* f = new std::string(std::string(base && *base ? base : "/tmp") + "/zemora-fuzz-" +
                              std::to_string(getpid()) + "/");
    std::filesystem::create_directories(*f);
    // Registered once, inside the initializer, so the folder is removed at exit.
    std::atexit([] { std::filesystem::remove_all(ScratchFolder()); });
    return f;
  }();
  return *folder;
}

void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  // Replaces any earlier content, and write errors go unreported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

int MultiByteToWideChar(UINT codePage, DWORD, const char* text, int size, wchar_t* out,
                        int outSize) {
  std::wstring wide;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < static_cast<size_t>(size);) {
    size_t used = 1;
    // Each decoded code point takes one wchar_t, with no surrogate pairs. Any other code page maps
    // each byte to the same value.
    wide += static_cast<wchar_t>(codePage == CP_UTF8 ? DecodeUtf8(p + i, size - i, used) : p[i]);
    i += used;
  }
  // As on Windows, outSize 0 asks for the needed length and a short buffer gives 0. No terminator
  // is written or counted.
  if (outSize == 0) return static_cast<int>(wide.size());
  if (static_cast<size_t>(outSize) < wide.size()) return 0;
  wide.copy(out, wide.size());
  return static_cast<int>(wide.size());
}

int WideCharToMultiByte(UINT codePage, DWORD, const wchar_t* text, int size, char* out,
                        int outSize, const char*, BOOL*) {
  std::string narrow;
  for (int i = 0; i < size; ++i) {
    char32_t v = static_cast<char32_t>(text[i]);
    // Surrogates and values past U+10FFFF become U+FFFD. Other code pages keep values below 0x100
    // as one byte and turn the rest into '?'.
    if (codePage == CP_UTF8) {
      narrow += EncodeUtf8(v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) ? 0xFFFD : v);
    } else {
      narrow += v < 0x100 ? static_cast<char>(v) : '?';
    }
  }
  if (outSize == 0) return static_cast<int>(narrow.size());
  if (static_cast<size_t>(outSize) < narrow.size()) return 0;
  narrow.copy(out, narrow.size());
  return static_cast<int>(narrow.size());
}

// Only the upper-casing FoldCase asks for.
int LCMapStringW(DWORD locale, DWORD flags, const wchar_t* source, int sourceSize,
                 wchar_t* dest, int destSize) {
  // A negative size, Windows' mark for a terminated string, is refused, as is a destination
  // shorter than the source.
  if (sourceSize < 0 || destSize < sourceSize) return 0;
  for (int i = 0; i < sourceSize; ++i) dest[i] = static_cast<wchar_t>(towupper(source[i]));
  return sourceSize;
}

int CompareStringOrdinal(const wchar_t* a, int aSize, const wchar_t* b, int bSize,
                         BOOL ignoreCase) {
  // Lengths decide first, so a shorter string always orders first: "b" against "aa" gives 1.
  // Results are 1 for less and 3 for greater.
  if (aSize != bSize) return aSize < bSize ? 1 : 3;
  for (int i = 0; i < aSize; ++i) {
    wint_t x = ignoreCase ? towupper(a[i]) : a[i], y = ignoreCase ? towupper(b[i]) : b[i];
    if (x != y) return x < y ? 1 : 3;
  }
  return CSTR_EQUAL;
}

int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
  return vswprintf(buffer, count, format, args);
}

DWORD GetLastError() { return 2; }

BOOL CloseHandle(HANDLE handle) {
  // Every handle made here is a heap NativeHandle, so each must be closed exactly once.
  delete static_cast<NativeHandle*>(handle);
  return TRUE;
}

BOOL FindClose(HANDLE) { return TRUE; }
LONG RegCloseKey(HKEY) { return ERROR_SUCCESS; }
void InitializeCriticalSection(CRITICAL_SECTION*) {}
void DeleteCriticalSection(CRITICAL_SECTION*) {}
void EnterCriticalSection(CRITICAL_SECTION*) {}
void LeaveCriticalSection(CRITICAL_SECTION*) {}

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL, BOOL initialState, LPCWSTR) {
  // The manual-reset flag is ignored.
  auto* event = new NativeHandle{Kind::Event};
  event->signalled = initialState != 0;
  return event;
}

BOOL SetEvent(HANDLE event) {
  static_cast<NativeHandle*>(event)->signalled = true;
  return TRUE;
}

// Auto-reset events only; the time-out passes at once.
DWORD WaitForSingleObject(HANDLE handle, DWORD) {
  auto* event = static_cast<NativeHandle*>(handle);
  if (!event || event->kind != Kind::Event) return WAIT_FAILED;
  if (!event->signalled) return WAIT_TIMEOUT;
  // One SetEvent releases one wait, and a second wait then returns WAIT_TIMEOUT.
  event->signalled = false;
  return WAIT_OBJECT_0;
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD,
                   HANDLE) {
  // Only the path given to SetMappedFile opens, and only without write access.
  if (path != gPath || (access & GENERIC_WRITE)) return INVALID_HANDLE_VALUE;
  return new NativeHandle{Kind::File};
}

DWORD GetFileSize(HANDLE, DWORD* high) {
  // The size splits into halves: 0x100000010 bytes give high 1 and low 0x10.
  if (high) *high = static_cast<DWORD>(static_cast<uint64_t>(gSize) >> 32);
  return static_cast<DWORD>(gSize);
}

HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES*, DWORD, DWORD, DWORD, LPCWSTR) {
  // Windows refuses to map an empty file.
  if (gSize == 0) return nullptr;
  return new NativeHandle{Kind::Mapping};
}

void* MapViewOfFile(HANDLE, DWORD, DWORD, DWORD, size_t) {
  // The view is the caller's own buffer cast to non-const, so it must only be read.
  return const_cast<uint8_t*>(gData);
}

BOOL UnmapViewOfFile(const void*) { return TRUE; }
// Deleting always fails, and so does DeleteFileRetrying.
BOOL DeleteFileW(LPCWSTR) { return FALSE; }
BOOL MakeSureDirectoryPathExists(const char*) { return TRUE; }

FILE* _wfopen(const wchar_t* path, const wchar_t* mode) {
  std::wstring widePath(path), wideMode(mode);
  // Each wide character is narrowed by conversion to char, so ASCII paths pass unchanged.
  return std::fopen(std::string(widePath.begin(), widePath.end()).c_str(),
                    std::string(wideMode.begin(), wideMode.end()).c_str());
}

namespace zemora {
// Reports success without creating any folder.
bool CreateFoldersAbove(const std::wstring&) { return true; }
// The registered file is named as the target gave it; no prefix or resolution.
std::wstring ExtendedLengthPath(const std::wstring& path) { return path; }
std::wstring FullPath(const std::wstring& path) { return path; }
BOOL DeleteFileRetrying(const std::wstring& file) { return DeleteFileW(file.c_str()); }
}  // namespace zemora
