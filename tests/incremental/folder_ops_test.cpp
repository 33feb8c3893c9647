/*
 * Tests folder-level operations against real temporary trees. These are deleting a whole tree,
 * moving an install folder's contents into a version folder, copying through the shell, moving
 * staged patch files into place, and falling back to file-by-file work for paths too long for the
 * shell. Each test builds its tree with Put and MakeFolders and opens a LogLines capture before
 * the call. It then checks both the resulting files and the exact log lines, so a change in
 * wording or in the number of lines logged fails these tests.
 */
#include "incremental/folder_ops.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "log_lines.h"
#include "test_files.h"
#include "support/temp_folder.h"

namespace zemora {

namespace {

TEST(DeleteFolderTreeTest, MissingFolderIsNoError) {
  TempFolder temp;
  // The log is opened only to show that a missing folder logs nothing.
  LogLines log;
  EXPECT_EQ(DeleteFolderTree(temp / L"never\\"), 0u);
  EXPECT_EQ(log.Messages(), Messages{});
}

TEST(DeleteFolderTreeTest, DeletesReadOnlyHiddenAndSystemFiles) {
  // Runs once with a trailing separator and once without; both forms must delete the tree.
  for (const wchar_t* suffix : {L"\\", L""}) {
    TempFolder temp;
    std::wstring tree = temp / L"tree\\";
    Put(tree, L"plain.txt");
    Put(tree, L"sub\\deeper\\readonly.txt");
    Put(tree, L"sub\\hidden.txt");
    SetFileAttributesW((tree + L"sub\\deeper\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((tree + L"sub\\hidden.txt").c_str(),
                       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    // The folder itself is made read-only, so folder attributes must be dealt with as well as file
    // ones.
    SetFileAttributesW((tree + L"sub").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(DeleteFolderTree(temp / (std::wstring(L"tree") + suffix)), 0u);
    EXPECT_FALSE(FolderExists(tree));
  }
}

// A version folder is complete or gone: dot-named entries go like any other.
TEST(DeleteFolderTreeTest, DotNamedEntriesGoToo) {
  TempFolder temp;
  std::wstring tree = temp / L"tree\\";
  Put(tree, L"keep\\.config");
  Put(tree, L"keep\\other.txt");
  Put(tree, L".top");
  EXPECT_EQ(DeleteFolderTree(tree), 0u);
  EXPECT_FALSE(FolderExists(tree));
  EXPECT_EQ(Names(temp / L""), std::vector<std::wstring>{});
}

TEST(DeleteFolderTreeTest, RefusesAPathThatWouldNameADriveRoot) {
  // Empty, bare root, bare drive and drive root are all refused with ERROR_INVALID_PARAMETER.
  for (const wchar_t* path : {L"", L"\\", L"C:", L"C:\\"}) {
    EXPECT_EQ(DeleteFolderTree(path), static_cast<unsigned long>(ERROR_INVALID_PARAMETER));
  }
}

TEST(MoveFolderContentsTest, LeavesVersionAndDotFoldersInPlace) {
  TempFolder temp;
  std::wstring install = temp / L"install\\";
  // The target lies inside the source, so the move must skip it, just as it skips the other
  // version-named folders.
  std::wstring target = install + L"1.0.0.1\\";
  Put(install, L"zemora.exe");
  Put(install, L".settings");
  Put(install, L"bin\\lib.dll");
  Put(install, L"1.0.0.1\\old.txt");      // baseVersion: the target itself
  Put(install, L"2.0.0.0\\new.txt");      // version
  Put(install, L"2.0.0.0-old\\x.txt");    // version with a suffix
  Put(install, L".git\\HEAD");
  Put(install, L"1.0.0\\short.txt");      // shorter than the version: moves
  LogLines log;
  // The arguments are the new version, then the base version. Folders named for either one, with
  // or without a suffix, stay where they are, and so do dot-named folders. The dot-named file
  // .settings moves.
  EXPECT_TRUE(MoveFolderContents(install, target, L"2.0.0.0", L"1.0.0.1"));
  EXPECT_EQ(log.Messages(), Messages{});
  for (const wchar_t* moved : {L"zemora.exe", L".settings", L"bin\\lib.dll", L"1.0.0\\short.txt"}) {
    EXPECT_TRUE(FileExists(target + moved)) << Narrow(moved);
    EXPECT_FALSE(FileExists(install + moved)) << Narrow(moved);
  }
  for (const wchar_t* kept : {L"1.0.0.1\\old.txt", L"2.0.0.0\\new.txt", L"2.0.0.0-old\\x.txt",
                              L".git\\HEAD"}) {
    EXPECT_TRUE(FileExists(install + kept)) << Narrow(kept);
  }
}

TEST(MoveFolderContentsTest, LogsAnEntryThatCannotMoveAndGoesOn) {
  TempFolder temp;
  std::wstring source = temp / L"from\\";
  std::wstring target = temp / L"to\\";
  Put(source, L"a.txt", "new");
  Put(source, L"clash\\inner.txt");
  Put(source, L"z.txt");
  // Both names already exist in the target: the file a.txt is replaced, but the folder clash
  // cannot be moved onto.
  Put(target, L"a.txt", "old");
  Put(target, L"clash\\other.txt");
  LogLines log;
  EXPECT_TRUE(MoveFolderContents(source, target, L"9.9.9.9", L"8.8.8.8"));
  EXPECT_EQ(ReadFileBytes(target + L"a.txt"), "new");
  EXPECT_TRUE(FileExists(target + L"z.txt"));
  EXPECT_TRUE(FileExists(source + L"clash\\inner.txt"));
  // Only clash is logged. Its line names the source and target folders and carries a non-zero
  // error, and z.txt, which comes after it, still moved.
  Messages messages = log.Messages();
  ASSERT_EQ(messages.size(), 1u);
  std::string prefix = "move file clash from " + Narrow(source) + " to " + Narrow(target) + " failed: ";
  EXPECT_EQ(messages[0].rfind(prefix, 0), 0u) << messages[0];
  EXPECT_NE(messages[0], prefix + "0");
  // A missing source is not a failure.
  EXPECT_TRUE(MoveFolderContents(temp / L"missing\\", target, L"9.9.9.9", L"8.8.8.8"));
}

TEST(ShellCopyTest, CopiesAFileAFolderOrAFoldersContents) {
  TempFolder temp;
  std::wstring source = temp / L"src\\";
  Put(source, L"one.txt", "1");
  Put(source, L"sub\\two.txt", "2");
  LogLines log;
  // A trailing * copies the folder's contents into the target, and the target's missing parent
  // folders are created.
  EXPECT_TRUE(ShellCopy(source + L"*", temp / L"contents\\new\\"));
  EXPECT_EQ(ReadFileBytes(temp / L"contents\\new\\one.txt"), "1");
  EXPECT_EQ(ReadFileBytes(temp / L"contents\\new\\sub\\two.txt"), "2");
  // Without *, the named folder itself lands inside the target.
  EXPECT_TRUE(ShellCopy(source + L"sub", temp / L"folder\\"));
  EXPECT_EQ(ReadFileBytes(temp / L"folder\\sub\\two.txt"), "2");
  // A file copy replaces the stale file the target already holds.
  Put(temp.path(), L"file\\one.txt", "stale");
  EXPECT_TRUE(ShellCopy(source + L"one.txt", temp / L"file\\"));
  EXPECT_EQ(ReadFileBytes(temp / L"file\\one.txt"), "1");
  EXPECT_EQ(log.Messages(), Messages{});
}

TEST(ShellCopyTest, FailuresAreLoggedWithTheOperationResult) {
  TempFolder temp;
  // The temporary path, padded with x to at least 260 characters, names nothing that exists.
  std::wstring longName = temp.path();
  while (longName.size() < 260) longName += L"x";
  struct Case {
    std::wstring source, target;
  } cases[] = {{temp / L"absent", temp / L"to\\"},
               {longName, temp / L"to\\"},
               {temp / L"absent", longName + L"\\"}};
  // Each failure logs one line naming the source and target as they were passed, followed by a
  // non-zero result.
  for (const Case& c : cases) {
    LogLines log;
    EXPECT_FALSE(ShellCopy(c.source, c.target));
    Messages messages = log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    std::string prefix = "copy " + Narrow(c.source) + " to " + Narrow(c.target) + " failed: ";
    EXPECT_EQ(messages[0].rfind(prefix, 0), 0u) << messages[0];
    EXPECT_NE(messages[0], prefix + "0") << "a failure carries a non-zero result";
  }
}

TEST(MovePatchedFilesTest, MovesTheStagingContentsAndRemovesIt) {
  struct Case {
    bool newFolderExists;
    Messages messages;
  } cases[] = {{false, {}}, {true, {"create directory failed: 183"}}};
  for (const Case& c : cases) {
    TempFolder temp;
    std::wstring staging = temp / L"work\\2.0.0.0\\";
    std::wstring newFolder = temp / L"install\\2.0.0.0\\";
    Put(staging, L"zemora.exe", "new");
    Put(staging, L"lib\\a.dll", "new");
    MakeFolders(temp / L"install\\");
    if (c.newFolderExists) {
      Put(newFolder, L"zemora.exe", "left over");
      Put(newFolder, L"stray.txt");
    }
    LogLines log;
    EXPECT_TRUE(MovePatchedFiles(staging, newFolder));
    EXPECT_EQ(log.Messages(), c.messages);
    EXPECT_EQ(ReadFileBytes(newFolder + L"zemora.exe"), "new");
    EXPECT_EQ(ReadFileBytes(newFolder + L"lib\\a.dll"), "new");
    EXPECT_FALSE(FolderExists(staging));
  }
}

// The shell takes no path past MAX_PATH; such trees go file by file, empty
// folders included, and a move leaves nothing behind.
TEST(LongPathTreeTest, CopiesAndMovesPastMaxPath) {
  TempFolder temp;
  std::wstring deep = temp.path();
  while (deep.size() < 270) deep += std::wstring(40, L'd') + L"\\";
  std::wstring source = temp / L"base\\";
  Put(source, L"zemora.exe", "exe");
  Put(source, L"lib\\sub\\a.dll", "dll");
  MakeFolders(source + L"empty\\");
  // The cases run in order and build on each other: the second copies out of the first one's
  // result, and the third moves that result away. They cannot be reordered or run alone.
  struct Case {
    const char* name;
    std::function<bool()> run;
    std::wstring tree;  // where the base's contents are now
  } cases[] = {
      {"copy into a deep folder", [&] { return ShellCopy(source + L"*", deep + L"copy\\"); },
       deep + L"copy\\"},
      {"copy a folder out of a deep one",
       [&] { return ShellCopy(deep + L"copy\\lib", temp / L"out\\"); }, L""},
      {"move a deep staging folder",
       [&] { return MovePatchedFiles(deep + L"copy\\", deep + L"moved\\"); }, deep + L"moved\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    ASSERT_TRUE(c.run());
    Messages messages = log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // Each case logs exactly one line saying the path was too long for the shell.
    EXPECT_NE(messages[0].find("too long for the shell"), std::string::npos) << messages[0];
    // An empty tree means this case's result is checked after the loop instead.
    if (c.tree.empty()) continue;
    EXPECT_EQ(ReadFileBytes(c.tree + L"zemora.exe"), "exe");
    EXPECT_EQ(ReadFileBytes(c.tree + L"lib\\sub\\a.dll"), "dll");
    // The empty folder must be recreated too, not only the files.
    EXPECT_TRUE(FolderExists(c.tree + L"empty"));
  }
  EXPECT_EQ(ReadFileBytes(temp / L"out\\lib\\sub\\a.dll"), "dll");
  // The move leaves no copy folder behind at the deep path.
  EXPECT_FALSE(FolderExists(deep + L"copy"));
}

}  // namespace

}  // namespace zemora
