/*
 * Tests of extracting 7z archives that are held in memory into a folder, each run in a fresh
 * temporary folder and checked by reading the result back as a whole tree. They cover every
 * fixture compression method, the ways a destination may be spelled, how far into a block the
 * signature is searched, what blocks that are not archives return, overwriting files on a second
 * run, refusing item paths that lead out of the destination, folder entries, damaged data, and a
 * file that cannot be created. Every test follows the same order: read a fixture, call Extract,
 * then inspect with ReadTree or FolderExists.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <random>
#include <string>

#include "archive_test_support.h"
#include "support/temp_folder.h"

namespace zemora {

namespace {

using Tree = std::map<std::wstring, std::string>;

// The reach of the signature search, 4 × 1024 × 1024 bytes. The test below puts the archive after
// exactly this much junk, and after one byte more.
const size_t kSignatureSearch = 4194304;

// A fixed seed gives the same bytes on every run, so a failure repeats. Masking with 0xFF keeps
// the low byte of each draw.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

TEST(ExtractTest, EveryMethodGivesTheInputTree) {
  const Tree expected = ReadTree(FixturePath(L"tree"));
  // These asserts check the fixture tree itself: without an empty file, an empty folder and a
  // non-ASCII name, the comparisons below would prove less.
  ASSERT_TRUE(expected.count(L"empty.txt"));
  ASSERT_TRUE(expected.count(L"empty_folder\\"));
  ASSERT_TRUE(expected.count(L"config\\\u00fcn\u00efcode-\u540d.txt"));
  for (const wchar_t* method : {L"lzma_bcj2", L"lzma2", L"copy", L"bcj_lzma", L"delta_lzma"}) {
    SCOPED_TRACE(method);
    TempFolder temp;
    // The "out" folder does not exist beforehand, so the extraction has to create it.
    EXPECT_EQ(Extract(ReadFixture(std::wstring(method) + L".7z"), temp / L"out"), S_OK);
    EXPECT_EQ(ReadTree(temp / L"out"), expected);
  }
}

TEST(ExtractTest, DestinationMayEndWithEitherSeparatorOrNone) {
  const Tree expected = {{L"good.txt", "good"}, {L"d\\", ""}, {L"d\\inside.txt", "inside"}};
  // The last spelling also needs the missing parent folders "new" and "deeper" to be created.
  for (const wchar_t* spelling : {L"W", L"W\\", L"W/", L"new\\deeper\\W"}) {
    SCOPED_TRACE(spelling);
    TempFolder temp;
    EXPECT_EQ(Extract(ReadFixture(L"crafted_plain.7z"), temp / spelling), S_OK);
    EXPECT_EQ(ReadTree(temp / spelling), expected);
  }
}

TEST(ExtractTest, SignatureIsFoundUpTo4MiBIntoTheBlock) {
  const std::string archive = ReadFixture(L"crafted_plain.7z");
  // With 1, 4 MiB - 1 or exactly 4 MiB of junk in front, the signature is still found.
  for (size_t junk : {size_t{1}, kSignatureSearch - 1, kSignatureSearch}) {
    SCOPED_TRACE(junk);
    TempFolder temp;
    EXPECT_EQ(Extract(RandomBytes(junk, 1) + archive, temp / L"out"), S_OK);
    EXPECT_EQ(ReadTree(temp / L"out").at(L"good.txt"), "good");
  }
  TempFolder temp;
  // One byte past the reach returns S_FALSE and creates no destination folder.
  EXPECT_EQ(Extract(RandomBytes(kSignatureSearch + 1, 1) + archive, temp / L"out"), S_FALSE);
  EXPECT_FALSE(FolderExists(temp / L"out"));
}

TEST(ExtractTest, WhatIsNoArchiveWritesNothing) {
  const std::string archive = ReadFixture(L"lzma2.7z");
  struct Case {
    const char* name;
    std::string block;
    bool exactlyOne;  // the library's "not an archive"
  };
  // A shorter block makes the signature search read up to its end, which the
  // input stream answers with E_FAIL rather than "not an archive".
  const Case cases[] = {
      {"random bytes past the search limit", RandomBytes(5 << 20, 2), true},
      {"few random bytes", RandomBytes(65536, 2), false},
      {"empty block", "", false},
      {"signature alone", archive.substr(0, 6), false},
      {"start header only", archive.substr(0, 32), false},
      {"header cut short", archive.substr(0, archive.size() - 20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    HRESULT status = Extract(c.block, temp / L"out");
    // Only the block past the search limit must give exactly S_FALSE. The others may fail in any
    // way, but none may return S_OK or create the destination.
    if (c.exactlyOne) {
      EXPECT_EQ(status, S_FALSE);
    }
    EXPECT_NE(status, S_OK);
    EXPECT_FALSE(FolderExists(temp / L"out"));
  }
}

TEST(ExtractTest, ExtractingTwiceOverwritesEveryFile) {
  TempFolder temp;
  const std::wstring out = temp / L"out";
  const std::string archive = ReadFixture(L"lzma_bcj2.7z");
  ASSERT_EQ(Extract(archive, out), S_OK);
  // One file is made longer than its item and one empty item is given content. Matching the
  // fixture tree afterwards shows each was replaced whole, not just written over from the front.
  ASSERT_TRUE(WriteFileBytes(out + L"\\config\\setup.xml", std::string(100000, 'x')));
  ASSERT_TRUE(WriteFileBytes(out + L"\\empty.txt", "not empty any more"));
  EXPECT_EQ(Extract(archive, out), S_OK);
  EXPECT_EQ(ReadTree(out), ReadTree(FixturePath(L"tree")));
}

// Every archive item that names a place outside the destination (or that
// Windows would read as a device or stream) ends the extraction before it
// is written.
TEST(ExtractTest, ItemPathsLeadingOutOfTheDestinationAreRefused) {
  TempFolder temp;
  const std::wstring sandbox = temp / L"sandbox";
  const std::wstring destination = sandbox + L"\\a\\b";
  // Checking that "C:\x" is absent first proves that a file found there later came from an
  // extraction.
  ASSERT_FALSE(FileExists(L"C:\\x"));
  wchar_t previousFolder[MAX_PATH] = {};
  // The current folder is changed for the whole process, so the previous one is saved here and
  // restored at the end.
  GetCurrentDirectoryW(MAX_PATH, previousFolder);
  MakeFolders(destination);
  // A leading "\" means the root of the current drive.
  SetCurrentDirectoryW(destination.c_str());
  for (const wchar_t* name : {L"parent", L"inner_parent", L"drive", L"root", L"stream", L"device",
                              L"dots", L"nameless", L"no_names"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(Extract(ReadFixture(L"crafted_" + std::wstring(name) + L".7z"), destination), S_OK);
    for (const auto& entry : ReadTree(sandbox)) {
      // good.txt may have been written before the bad item is reached. Any other entry, or any
      // file holding "evil", fails the check.
      EXPECT_TRUE(entry.first == L"a\\" || entry.first == L"a\\b\\" || entry.first == L"a\\b\\good.txt")
          << "unexpected " << std::string(entry.first.begin(), entry.first.end());
      EXPECT_EQ(entry.second.find("evil"), std::string::npos);
    }
    EXPECT_FALSE(FileExists(L"C:\\x"));
    // "\x" resolves against the current drive, which is the destination's drive after the change
    // of current folder.
    EXPECT_FALSE(FileExists(L"\\x"));
  }
  SetCurrentDirectoryW(previousFolder);
}

TEST(ExtractTest, FolderEntriesMakeFoldersAndNeverDisturbExtractedOnes) {
  struct Case {
    const wchar_t* fixture;
    bool succeeds;
    Tree expected;
  };
  const Case cases[] = {
      {L"crafted_folder_after_files.7z", true, {{L"d\\", ""}, {L"d\\inside.txt", "inside"}}},
      {L"crafted_empty_folder.7z", true, {{L"e\\", ""}, {L"e\\f\\", ""}, {L"z.txt", ""}}},
      // A file item where a folder was extracted fails rather than move it.
      {L"crafted_file_over_folder.7z", false, {{L"d\\", ""}, {L"d\\inside.txt", "inside"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    TempFolder temp;
    HRESULT status = Extract(ReadFixture(c.fixture), temp / L"out");
    // The status is printed in hex when the outcome differs from what the case expects.
    EXPECT_EQ(status == S_OK, c.succeeds) << std::hex << status;
    EXPECT_EQ(ReadTree(temp / L"out"), c.expected);
  }
}

TEST(ExtractTest, DamagedItemsFailTheExtraction) {
  struct Case {
    const wchar_t* fixture;
    size_t offset;  // of the byte that is flipped
  };
  // Inside the stored bytes of the first file, and inside compressed data.
  const Case cases[] = {{L"copy.7z", 40}, {L"lzma2.7z", 5000}, {L"lzma_bcj2.7z", 60000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::string archive = ReadFixture(c.fixture);
    // XOR with 0x55 always changes the byte, so the damage is certain at each of the three
    // offsets.
    archive[c.offset] = static_cast<char>(archive[c.offset] ^ 0x55);
    TempFolder temp;
    EXPECT_NE(Extract(archive, temp / L"out"), S_OK);
  }
}

TEST(ExtractTest, AFileThatCannotBeCreatedFailsTheExtraction) {
  TempFolder temp;
  const std::wstring out = temp / L"out";
  // empty.txt is an item of zero bytes: no write would notice the failure.
  MakeFolders(out + L"\\empty.txt\\");
  EXPECT_NE(Extract(ReadFixture(L"small_lzma2.7z"), out), S_OK);
  // The blocking folder is still there afterwards: the failed item neither removes nor replaces
  // it.
  EXPECT_TRUE(FolderExists(out + L"\\empty.txt"));
}

}  // namespace

}  // namespace zemora
