/*
 * Converts between wide text and UTF-8 or the thread's ANSI code page, compares and folds letter
 * case with ordinal kernel32 rules, and formats wide text into a buffer that grows until the text
 * fits. Each conversion makes two system calls: the first sizes the output and the second fills
 * it.
 */
#include "base/text.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>
#include <vector>

namespace zemora {
namespace {

std::wstring ToWide(UINT codePage, const std::string& text) {
  // Empty input returns at once, because the system call treats a zero length as an error.
  if (text.empty()) return {};
  int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // Text the system refuses to convert yields an empty result, which cannot be told apart from
  // empty input.
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string ToNarrow(UINT codePage, const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

}  // namespace

std::wstring Utf8ToWide(const std::string& text) { return ToWide(CP_UTF8, text); }
std::string WideToUtf8(const std::wstring& text) { return ToNarrow(CP_UTF8, text); }
std::string WideToThreadAnsi(const std::wstring& text) { return ToNarrow(CP_THREAD_ACP, text); }
std::wstring ThreadAnsiToWide(const std::string& text) { return ToWide(CP_THREAD_ACP, text); }

bool EqualsIgnoreCase(const std::wstring& a, const std::wstring& b) {
  // CompareStringOrdinal with TRUE folds case character by character, so lengths must match, and
  // they are checked first.
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Upper case, as the ordinal comparison above folds; kernel32 only, so that
// programs linking this file (patch.exe) do not load user32 at every start.
bool StartsWithIgnoreCase(const std::wstring& text, const std::wstring& prefix) {
  return !prefix.empty() && text.size() >= prefix.size() &&
         EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::wstring FoldCase(std::wstring text) {
  if (text.empty()) return text;
  std::wstring folded(text.size(), L'\0');
  int length = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.data(),
                            static_cast<int>(text.size()), &folded[0],
                            static_cast<int>(folded.size()));
  // If the mapping returns a different length, the text comes back unchanged rather than half
  // folded.
  if (length != static_cast<int>(text.size())) return text;
  return folded;
}

// Only ASCII letters are folded; bytes of 128 and above must match exactly, so the UTF-8 forms of
// "É" and "é" differ.
bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::wstring FormatWide(const wchar_t* format, ...) {
  std::vector<wchar_t> buffer(512);
  for (;;) {
    va_list args;
    va_start(args, format);
    // _vsnwprintf returns -1 when the text does not fit, and a result equal to the size leaves no
    // room for the terminator. Each try restarts the va_list, because one that has been used
    // cannot be read again.
    int n = _vsnwprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < buffer.size()) return std::wstring(buffer.data(), n);
    // The buffer grows from 512 to 1,024, then 2,048 characters, and so on, until the text fits.
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace zemora
