/*
 * Tests of turning paths into the "\\?\" extended-length form. Absolute drive and UNC paths are
 * prefixed, with forward slashes and doubled separators becoming single backslashes, and paths
 * already in the extended form pass through as they are. Relative, drive-relative,
 * rooted-without-drive, dot-segment and malformed UNC paths come back empty. FullPath resolves a
 * path first and keeps results longer than MAX_PATH whole.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "base/long_path.h"

namespace zemora {

namespace {

TEST(LongPathTest, AbsolutePathsTakeTheExtendedFormOthersAreRefused) {
  struct Case {
    const wchar_t* path;
    const wchar_t* extended;  // empty: refused
  };
  // Names such as "..a", "b.." and ".hidden" pass. Segments made only of dots, or of dots followed
  // by a space such as ".. ", are refused, and so is "...".
  const Case cases[] = {
      {L"C:\\Zemora\\2.0.0.0\\zemora.exe", L"\\\\?\\C:\\Zemora\\2.0.0.0\\zemora.exe"},
      {L"c:\\", L"\\\\?\\c:\\"},
      {L"C:\\Zemora\\", L"\\\\?\\C:\\Zemora\\"},
      {L"C:/Zemora//bin\\\\a.dll", L"\\\\?\\C:\\Zemora\\bin\\a.dll"},
      {L"C:\\Zemora\\*", L"\\\\?\\C:\\Zemora\\*"},
      {L"C:\\..a\\b..\\.hidden", L"\\\\?\\C:\\..a\\b..\\.hidden"},
      {L"\\\\server\\share\\Zemora\\a.dll", L"\\\\?\\UNC\\server\\share\\Zemora\\a.dll"},
      {L"//server/share/", L"\\\\?\\UNC\\server\\share\\"},
      {L"\\\\?\\C:\\Zemora\\..\\as it is", L"\\\\?\\C:\\Zemora\\..\\as it is"},
      {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"", L""},
      {L"Zemora\\a.dll", L""},
      {L"a.dll", L""},
      {L"C:a.dll", L""},
      {L"\\Zemora\\a.dll", L""},
      {L"C:\\Zemora\\..\\Windows\\x", L""},
      {L"C:\\Zemora\\.\\x", L""},
      {L"C:\\Zemora\\..", L""},
      {L"C:/Zemora/../x", L""},
      {L"C:\\Zemora\\.. \\x", L""},
      {L"C:\\Zemora\\...\\x", L""},
      {L"\\\\server", L""},
      {L"\\\\server\\", L""},
      {L"\\\\\\server\\share", L""},
      {L"\\\\server\\share\\..\\x", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtendedLengthPath(c.path), c.extended)
        << std::string(c.path, c.path + wcslen(c.path));
  }
}

// Folders from the registry or the environment are resolved once before
// the extended form is taken; a path past MAX_PATH must come back whole.
TEST(LongPathTest, FullPathResolvesAndKeepsLongPathsWhole) {
  wchar_t temp[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  std::wstring deep = std::wstring(temp) + L"zemora-long-path-test";
  // Six segments of 50 characters each add 306 characters, which pushes the path past MAX_PATH.
  for (int i = 0; i < 6; ++i) deep += L"\\" + std::wstring(50, static_cast<wchar_t>(L'a' + i));
  ASSERT_GT(deep.size(), static_cast<size_t>(MAX_PATH));

  // "x\.." and "." are resolved away, leaving y.txt directly under the deep folder.
  EXPECT_EQ(FullPath(deep + L"\\x\\..\\.\\y.txt"), deep + L"\\y.txt");
  // Input already in the extended form comes back as it is, with ".." kept.
  EXPECT_EQ(FullPath(L"\\\\?\\C:\\a\\..\\b"), L"\\\\?\\C:\\a\\..\\b");
  wchar_t current[MAX_PATH];
  DWORD length = GetCurrentDirectoryW(MAX_PATH, current);
  ASSERT_GT(length, 0u);
  std::wstring folder(current, length);
  // GetCurrentDirectoryW ends with "\" only at a drive root, so the separator is added when it is
  // missing.
  if (folder.back() != L'\\') folder += L'\\';
  EXPECT_EQ(FullPath(L"relative.txt"), folder + L"relative.txt");
  EXPECT_EQ(FullPath(L""), L"");
}

}  // namespace

}  // namespace zemora
