/*
 * Table test of IsContainedRelativePath, which decides whether a relative path may be appended to
 * a folder. Plain names and nested ones with either separator pass. Empty paths, dot-only segments
 * (with or without trailing spaces), rooted, UNC, drive or stream forms, empty segments, a
 * trailing separator and device names fail, and device names fail even with an extension or a
 * trailing space.
 */
#include <gtest/gtest.h>

#include "base/relative_path.h"

namespace zemora {

namespace {

// Archive items and manifest entries alike are appended to a folder.
TEST(RelativePathTest, OnlyPlainRelativePathsStayInside) {
  struct Case {
    const wchar_t* path;
    bool safe;
  };
  // "console.txt" and "COM10" pass, while "com9.log", "d\con.txt" and "nul .txt" fail: only whole
  // device names are matched, in any case.
  const Case cases[] = {
      {L"setup.xml", true},
      {L"config\\setup.xml", true},
      {L"a/b\\c.txt", true},
      {L"..a\\b..\\.hidden", true},
      {L"console.txt", true},
      {L"COM10", true},
      {L"", false},
      {L"..", false},
      {L"..\\..\\x", false},
      {L"a\\..\\..\\x", false},
      {L"a/../x", false},
      {L"a\\.\\x", false},
      {L"... \\x", false},
      {L"a\\.. \\x", false},
      {L"bin\\. .\\x", false},
      {L"\\x", false},
      {L"/x", false},
      {L"\\\\server\\share\\x", false},
      {L"C:\\x", false},
      {L"C:x", false},
      {L"x:stream", false},
      {L"a\\\\b", false},
      {L"a\\", false},
      {L"CON", false},
      {L"d\\con.txt", false},
      {L"nul .txt", false},
      {L"LPT1", false},
      {L"com9.log", false},
      {L"CONOUT$", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsContainedRelativePath(c.path), c.safe)
        << std::string(c.path, c.path + wcslen(c.path));
  }
}

}  // namespace

}  // namespace zemora
