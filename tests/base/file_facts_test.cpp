/*
 * Tests of small file helpers. They tell files from folders by path and by attribute bits, check
 * that the running program's path comes back whole even when it is longer than MAX_PATH, and check
 * that WriteAll writes a whole buffer or reports how many bytes went out before it failed. Each
 * test builds what it needs in a fresh temporary folder.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "base/file_facts.h"
#include "base/handles.h"
#include "base/text.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace zemora {

namespace {

// A folder given with a trailing "\" still counts as a folder, and a path under a missing folder
// is simply absent.
TEST(FileFactsTest, TellsFilesFromFolders) {
  TempFolder temp;
  WriteFileBytes(temp / L"file.txt", "x");
  MakeFolders(temp / L"folder\\");
  const struct {
    const wchar_t* name;
    bool exists, file, folder;
  } cases[] = {{L"file.txt", true, true, false},
               {L"folder", true, false, true},
               {L"folder\\", true, false, true},
               {L"missing", false, false, false},
               {L"missing\\file.txt", false, false, false}};
  for (const auto& c : cases) {
    std::wstring path = temp / c.name;
    SCOPED_TRACE(testing::Message() << c.name);
    EXPECT_EQ(PathExists(path), c.exists);
    EXPECT_EQ(IsFile(path), c.file);
    EXPECT_EQ(IsFolder(path), c.folder);
    // For the missing paths, GetFileAttributesW returns INVALID_FILE_ATTRIBUTES, whose set bits
    // include the directory flag. Expecting false therefore shows that value is told apart from a
    // real folder.
    EXPECT_EQ(IsFolderAttributes(GetFileAttributesW(path.c_str())), c.folder);
  }
}

// test_long_program_path.py runs this test from a folder deeper than MAX_PATH,
// where a fixed buffer would cut the path short, and names the copy.
TEST(FileFactsTest, RunningProgramPathIsThisProgramWhole) {
  std::wstring path = RunningProgramPath();
  // Room for 32768 wide characters holds any path the environment can carry.
  wchar_t expected[32768] = {};
  // When the variable is set, the path must match it ignoring case and be longer than MAX_PATH.
  // Otherwise the test expects base_test.exe in the program folder.
  if (GetEnvironmentVariableW(L"ZEMORA_EXPECTED_PROGRAM", expected, 32768)) {
    EXPECT_TRUE(EqualsIgnoreCase(path, expected));
    EXPECT_GT(path.size(), static_cast<size_t>(MAX_PATH));
  } else {
    EXPECT_EQ(path, ProgramFolder() + L"base_test.exe");
  }
  EXPECT_TRUE(IsFile(path));
}

TEST(FileFactsTest, WriteAllWritesEverythingOrSaysHowFarItGot) {
  TempFolder temp;
  std::wstring path = temp / L"out.bin";
  // Larger than one write of the system's cache usually takes.
  std::string bytes(3 * 1024 * 1024 + 7, '\0');
  // i * 7, cut to a char, gives a repeating pattern, so a dropped or misplaced chunk changes the
  // bytes read back.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid());
    size_t written = 0;
    EXPECT_TRUE(WriteAll(file.get(), bytes.data(), bytes.size(), &written));
    EXPECT_EQ(written, bytes.size());
    // A zero-length write succeeds, and the count of bytes written may be left out.
    EXPECT_TRUE(WriteAll(file.get(), "", 0));
  }
  EXPECT_TRUE(ReadFileBytes(path) == bytes);

  UniqueFile readOnly(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(readOnly.valid());
  // Preset to 99, so the failed write must itself set the count to 0.
  size_t written = 99;
  EXPECT_FALSE(WriteAll(readOnly.get(), "abc", 3, &written));
  EXPECT_EQ(written, 0u);
}

}  // namespace

}  // namespace zemora
