/*
 * Tests how the patch tool is located and readied and how the updater's work folder is assembled.
 * The fixture makes base and work folders in a temporary folder, with the package folder source
 * inside work. PutPatchTool places a copy of fake_patch.exe from the test program's folder as
 * patch.exe. Each test calls FindPatchTool, PreparePatchTool or PrepareUpdaterFolder, then
 * compares the files left behind and the log lines a LogLines gathers while it lives.
 * UpdaterFolderTest adds a complete base folder and a list of file operations.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "incremental/patch_tool.h"
#include "incremental/updater_folder.h"
#include "log_lines.h"
#include "test_files.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace zemora {

namespace {

// Creates the folder first because CopyFileW makes no folders; FALSE lets a later copy overwrite
// an earlier one.
void PutPatchTool(const std::wstring& folder) {
  MakeFolders(folder);
  CopyFileW((ProgramFolder() + L"fake_patch.exe").c_str(), (folder + L"patch.exe").c_str(), FALSE);
}

class RuntimeCopiesTest : public ::testing::Test {
 protected:
  // The strings are built from temp and from each other, so temp must stay declared before them
  // and work before source. All three end with a backslash so names append directly.
  RuntimeCopiesTest() : base(temp / L"base\\"), work(temp / L"work\\"), source(work + L"app\\") {
    MakeFolders(base);
    MakeFolders(source);
  }
  TempFolder temp;
  std::wstring base, work, source;
};

TEST_F(RuntimeCopiesTest, FindPatchToolPrefersTheBaseFolder) {
  struct Case {
    bool inBase, inSource;
    bool foundInBase;
  } cases[] = {{true, true, true}, {true, false, true}, {false, true, false}};
  for (const Case& c : cases) {
    // Both copies are cleared each round so that a previous case's tool cannot be found.
    RemoveTree(base + L"patch.exe");
    RemoveTree(source + L"patch.exe");
    if (c.inBase) PutPatchTool(base);
    if (c.inSource) PutPatchTool(source);
    LogLines log;
    EXPECT_EQ(FindPatchTool(base, source), (c.foundInBase ? base : source) + L"patch.exe");
    EXPECT_EQ(log.Messages(), Messages{});
  }
}

// No program starts from a path past MAX_PATH: a deep base's tool runs from
// the work folder, the package's own copy first.
TEST_F(RuntimeCopiesTest, FindPatchToolRunsADeepBasesToolFromTheWorkFolder) {
  std::wstring deep = base;
  while (deep.size() < MAX_PATH) deep += std::wstring(40, L'd') + L"\\";
  PutPatchTool(deep);
  for (bool inSource : {true, false}) {
    RemoveTree(source + L"patch.exe");
    // When the package's own copy is present it is kept as is; otherwise the deep tool is copied
    // into the package folder. Either way one line is logged.
    if (inSource) Put(source, L"patch.exe", "the package's own");
    LogLines log;
    EXPECT_EQ(FindPatchTool(deep, source), source + L"patch.exe");
    EXPECT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(ReadFileBytes(source + L"patch.exe"),
              inSource ? "the package's own" : ReadFileBytes(deep + L"patch.exe"));
  }
}

TEST_F(RuntimeCopiesTest, FindPatchToolFindingNothing) {
  LogLines log;
  // An empty result, with its line, means neither folder has the tool.
  EXPECT_EQ(FindPatchTool(base, source), L"");
  EXPECT_EQ(log.Messages(), Messages{"cannot find patch.exe"});
}

TEST_F(RuntimeCopiesTest, PreparePatchToolCopiesOnlyWhatTheToolsFolderLacks) {
  Put(base, L"zlib1.dll", "zlib");
  Put(base, L"Microsoft.VC90.CRT\\msvcr90.dll", "crt");
  PutPatchTool(source);
  LogLines log;
  EXPECT_EQ(PreparePatchTool(source + L"patch.exe", base), PatchToolPrepared::Ready);
  EXPECT_EQ(ReadFileBytes(source + L"zlib1.dll"), "zlib");
  EXPECT_EQ(ReadFileBytes(source + L"Microsoft.VC90.CRT\\msvcr90.dll"), "crt");

  // The base's own tool already has both: nothing is copied, nothing fails.
  PutPatchTool(base);
  // Preparing the base's own tool copies from the base to itself, and this must still report
  // Ready.
  EXPECT_EQ(PreparePatchTool(base + L"patch.exe", base), PatchToolPrepared::Ready);
  // An existing zlib1.dll in the tool's folder is left untouched rather than replaced.
  Put(source, L"zlib1.dll", "own");
  EXPECT_EQ(PreparePatchTool(source + L"patch.exe", base), PatchToolPrepared::Ready);
  EXPECT_EQ(ReadFileBytes(source + L"zlib1.dll"), "own");
  EXPECT_EQ(log.Messages(), Messages{});
}

TEST_F(RuntimeCopiesTest, PreparePatchToolFailures) {
  PutPatchTool(source);
  {
    LogLines log;
    // With nothing in the base, the zlib copy fails first and stops the preparation.
    EXPECT_EQ(PreparePatchTool(source + L"patch.exe", base), PatchToolPrepared::ZlibCopyFailed);
    EXPECT_EQ(log.Messages(), Messages{"cannot copy zlib1.dll"});
  }
  Put(base, L"zlib1.dll");
  LogLines log;
  EXPECT_EQ(PreparePatchTool(source + L"patch.exe", base), PatchToolPrepared::RuntimeCopyFailed);
  Messages messages = log.Messages();
  ASSERT_EQ(messages.size(), 2u);
  // The system's error text ends this line, so only its prefix is compared; rfind from position 0
  // matches only at the start.
  EXPECT_EQ(messages[0].rfind("copy " + Narrow(base) + "Microsoft.VC90.CRT to " + Narrow(source) +
                                  " failed: ",
                              0),
            0u)
      << messages[0];
  EXPECT_EQ(messages[1], "copy vccrt dir for patch.exe failed");
}

// A base folder with the tool and every runtime file; the new updater is a
// patch of the old one.
class UpdaterFolderTest : public RuntimeCopiesTest {
 protected:
  UpdaterFolderTest() {
    PutPatchTool(base);
    // The tests expect the patched updater to read "abc", which is the old bytes "ab" followed by
    // the patch "c".
    Put(base, L"Update.exe", "ab");
    Put(source, L"Update.exe.patch", "c");
    Put(base, L"global.dll", "old global");
    Put(base, L"zlib1.dll", "zlib");
    Put(base, L"Microsoft.VC90.CRT\\msvcr90.dll", "crt");
    Put(base, L"Downloader\\dl.dll", "dl");
    FileOp updater;
    // The letter case differs from Update.exe in the base, so the lookups must ignore case while
    // the output keeps this spelling.
    updater.path = L"update.EXE";
    updater.type = FileOpType::Update;
    updater.newChecksum = L"900150983cd24fb0d6963f7d28e17f72";
    FileOp other;
    other.path = L"zemora.exe";
    other.type = FileOpType::New;
    // The unrelated operation comes first, so picking the updater's operation cannot rest on its
    // being first.
    ops = {other, updater};
  }
  std::vector<FileOp> ops;
};

TEST_F(UpdaterFolderTest, PlacesTheNewUpdaterAndTheOldGlobalDll) {
  LogLines log;
  EXPECT_TRUE(PrepareUpdaterFolder(ops, base, work, source));
  EXPECT_EQ(ReadFileBytes(work + L"update.EXE"), "abc");
  EXPECT_EQ(ReadFileBytes(work + L"global.dll"), "old global");
  EXPECT_EQ(ReadFileBytes(work + L"zlib1.dll"), "zlib");
  EXPECT_EQ(ReadFileBytes(work + L"Microsoft.VC90.CRT\\msvcr90.dll"), "crt");
  EXPECT_EQ(ReadFileBytes(work + L"Downloader\\dl.dll"), "dl");
  EXPECT_FALSE(FileExists(work + L"zemora.exe")) << "only the updater's operations run";
  // Without a global.dll operation the base's copy is used, and that fallback is logged after the
  // patch tool's exit code.
  EXPECT_EQ(log.Messages(), (Messages{"patch.exe exit with code: 0",
                                      "cannot find dependent global.dll, use old one"}));
}

TEST_F(UpdaterFolderTest, AppliesTheGlobalDllOperationWhenThereIsOne) {
  FileOp library;
  library.path = L"GLOBAL.dll";
  library.type = FileOpType::New;
  ops.push_back(library);
  // The operation's path differs in letter case from the base's global.dll, and the new file comes
  // from the package folder.
  Put(source, L"GLOBAL.dll", "new global");
  LogLines log;
  EXPECT_TRUE(PrepareUpdaterFolder(ops, base, work, source));
  EXPECT_EQ(ReadFileBytes(work + L"global.dll"), "new global");
  EXPECT_EQ(log.Messages(), Messages{"patch.exe exit with code: 0"});
}

TEST_F(UpdaterFolderTest, EachMissingPieceFailsWithItsLine) {
  struct Case {
    const wchar_t* removed;  // from the base folder
    std::string message;     // the last line logged
  } cases[] = {
      {L"patch.exe", "cannot find patch.exe"},
      {L"Update.exe", "apply patch for update.EXE failed"},
      {L"global.dll", "copy global.dll to the dir where update.exe is failed: 2"},
      {L"Microsoft.VC90.CRT", "copy vccrt files failed"},
      {L"zlib1.dll", "copy zlib1.dll to the dir where update.exe is failed: 2"},
      {L"Downloader", "copy Downloader files failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::wstring removed = temp / L"removed";
    // Moving rather than deleting keeps the piece for restoring, and for folders such as
    // Downloader it moves the whole tree.
    MoveFileW((base + c.removed).c_str(), removed.c_str());
    LogLines log;
    EXPECT_FALSE(PrepareUpdaterFolder(ops, base, work, source));
    Messages messages = log.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), c.message);
    MoveFileW(removed.c_str(), (base + c.removed).c_str());
    // Each piece goes back before the next case so exactly one is missing at a time. The work
    // folder's updater is removed too, because Windows names ignore case, while the other copied
    // files stay.
    RemoveTree(work + L"Update.exe");
  }
}

}  // namespace

}  // namespace zemora
