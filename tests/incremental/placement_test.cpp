/*
 * Tests the pieces that place a new version in an install folder and recover from an interruption.
 * These are the install journal; OldVersionFolder, which copies the old version aside and moves it
 * back; PlaceNewVersion and CompleteInterruptedInstall, which act on the journal; and
 * OldVersionEarlyBuild, which prepares the old version's folder ahead of time. Every test builds a
 * real install tree in a temporary folder. Many hold files open without delete sharing to force a
 * failure path. Remaining entries are checked by name, so any extra file left behind, the journal
 * included, fails a test.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "incremental/install_journal.h"
#include "incremental/new_version_place.h"
#include "incremental/old_version_folder.h"
#include "log_lines.h"
#include "support/temp_folder.h"
#include "test_files.h"

namespace zemora {

namespace {

TEST(InstallJournalTest, ReadsBackWhatWasWritten) {
  TempFolder temp;
  InstallJournal written;
  written.version = L"2.0.0.0";
  written.baseVersion = L"1.0.0.0";
  // A non-ASCII channel checks that the journal's text round trips.
  written.channel = L"b\u00e9ta";
  written.flat = true;
  written.oldAside = L"~zemora-removed.1.2.3";
  // Returns 0 when the write succeeds.
  ASSERT_EQ(WriteInstallJournal(temp.path(), written), 0u);
  InstallJournal read;
  ASSERT_TRUE(ReadInstallJournal(temp.path(), read));
  EXPECT_EQ(read.version, written.version);
  EXPECT_EQ(read.baseVersion, written.baseVersion);
  EXPECT_EQ(read.channel, written.channel);
  EXPECT_TRUE(read.flat);
  EXPECT_EQ(read.oldAside, written.oldAside);
  // No .tmp file named after the journal may remain after writing.
  EXPECT_FALSE(FileExists(temp / (std::wstring(kJournalName) + L".tmp")));
  ClearInstallJournal(temp.path());
  // Once the journal is cleared, reading fails.
  EXPECT_FALSE(ReadInstallJournal(temp.path(), read));
}

TEST(InstallJournalTest, MalformedJournalsAreRefused) {
  // Each names folders that the next run would write: nothing doubtful passes.
  for (const char* text : {"", "version=2.0.0.0\nbase=1.0.0.0\n",
                           "version=..\\..\\x\nbase=1.0.0.0\nflat=1\n",
                           "version=2.0.0.0\nbase=2.0.0.0\nflat=0\n",
                           "version=\nbase=1.0.0.0\nflat=1\n",
                           "version=2.0.0.0\nbase=1.0.0.0\nflat=1\naside=Documents\n",
                           "version=2.0.0.0\nbase=1.0.0.0\nflat=1\naside=~zemora-removed.1\\..\\..\n"}) {
    // The texts are: empty, no flat line, a version that climbs out of the folder, a version equal
    // to its base, an empty version, an aside name without the removed-folder prefix, and an aside
    // name that climbs out.
    TempFolder temp;
    WriteFileBytes(temp / kJournalName, text);
    InstallJournal read;
    EXPECT_FALSE(ReadInstallJournal(temp.path(), read)) << text;
  }
}

TEST(OldVersionFolderTest, BuildTakesTheOldVersionOnlyAndLeavesTheTopWhole) {
  TempFolder temp;
  std::wstring install = temp / L"install\\";
  for (const wchar_t* name : {L"zemora.exe", L"data\\a.bin", L".settings", L"lib\\.hidden"}) {
    Put(install, name);
  }
  for (const wchar_t* name : {L"2.0.0.0\\zemora.exe", L"1.0.0.0.partial\\stale.txt",
                              L".git\\HEAD", L"zemora-update.journal", L"zemora.exe.tmp"}) {
    Put(install, name);
  }
  // The arguments are the install folder, the new version and the base version; the old version's
  // folder is the install folder plus the base version.
  OldVersionFolder folder(install, L"2.0.0.0", L"1.0.0.0");
  ASSERT_FALSE(folder.Exists());
  ASSERT_TRUE(folder.Build());
  std::wstring old = install + L"1.0.0.0\\";
  for (const wchar_t* name : {L"zemora.exe", L"data\\a.bin", L".settings", L"lib\\.hidden"}) {
    EXPECT_TRUE(FileExists(old + name)) << Narrow(name);
    EXPECT_TRUE(FileExists(install + name)) << Narrow(name);
  }
  // Left out are the new version's folder, .partial folders, dot-named folders, the journal and
  // .tmp files, and therefore nothing inside them reaches the copy either.
  for (const wchar_t* name : {L"2.0.0.0", L"1.0.0.0.partial", L".git", L"zemora-update.journal",
                              L"zemora.exe.tmp", L"stale.txt"}) {
    EXPECT_FALSE(FileExists(old + name) || FolderExists(old + name)) << Narrow(name);
  }

  // Removes each original top-level entry except the names given. The copies in the old folder are
  // untouched.
  folder.RemoveOriginals({L"zemora.exe"});
  EXPECT_TRUE(FileExists(install + L"zemora.exe"));
  EXPECT_FALSE(FolderExists(install + L"data"));
  EXPECT_FALSE(FileExists(install + L".settings"));
  EXPECT_TRUE(FileExists(old + L"data\\a.bin"));
}

TEST(OldVersionFolderTest, RollBackKeepsTheFolderWhileAnythingStaysInIt) {
  TempFolder temp;
  std::wstring install = temp / L"install\\";
  Put(install, L"1.0.0.0\\zemora.exe", "old main");
  Put(install, L"1.0.0.0\\data\\a.bin", "a");
  Put(install, L"1.0.0.0\\locked.dll", "locked");
  Put(install, L"zemora.exe", "old main");
  // Open without delete sharing, the file cannot be moved back.
  HANDLE locked = CreateFileW((install + L"1.0.0.0\\locked.dll").c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  LogLines log;
  // MoveBack moves what it can and logs each entry it cannot move. It then logs how many entries
  // stayed, and it keeps the folder.
  OldVersionFolder(install, L"2.0.0.0", L"1.0.0.0").MoveBack();
  CloseHandle(locked);
  EXPECT_EQ(ReadFileBytes(install + L"data\\a.bin"), "a");
  EXPECT_TRUE(FileExists(install + L"1.0.0.0\\locked.dll"));
  Messages messages = log.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].rfind("move file locked.dll from ", 0), 0u) << messages[0];
  EXPECT_EQ(messages[1], "1 entries of the old version stayed in " + Narrow(install) + "1.0.0.0");

  // A second MoveBack, with the handle now closed, moves the rest and removes the emptied folder.
  OldVersionFolder(install, L"2.0.0.0", L"1.0.0.0").MoveBack();
  EXPECT_EQ(ReadFileBytes(install + L"locked.dll"), "locked");
  EXPECT_FALSE(FolderExists(install + L"1.0.0.0"));
}

// Killed while the old version moved back from the folder it was set aside
// in: the next run finishes that from there, before any sweep could take it.
TEST(PlacementTest, AKilledRollBackGoesOnFromTheSetAsideFolder) {
  TempFolder temp;
  std::wstring install = temp / L"install\\";
  const std::wstring aside = L"~zemora-removed.1.2.3";
  // The old version sits in its set-aside folder, which the journal's oldAside names.
  Put(install, aside + L"\\zemora.exe", "old main");
  Put(install, aside + L"\\data\\a.bin", "a");
  Put(install, L"zemora.exe", "old main");
  Put(install, L"2.0.0.0\\zemora.exe", "new main");
  InstallJournal journal;
  journal.version = L"2.0.0.0";
  journal.baseVersion = L"1.0.0.0";
  journal.flat = true;
  journal.oldAside = aside;
  ASSERT_EQ(WriteInstallJournal(install, journal), 0u);
  LogLines log;
  // Moves the set-aside contents back and logs one line.
  CompleteInterruptedInstall(install);
  EXPECT_EQ(ReadFileBytes(install + L"data\\a.bin"), "a");
  EXPECT_EQ(ReadFileBytes(install + L"zemora.exe"), "old main");
  EXPECT_EQ(Names(install), (std::vector<std::wstring>{L"data", L"zemora.exe"}));
  EXPECT_EQ(log.Messages(),
            Messages{"finishing the roll back of 2.0.0.0 from ~zemora-removed.1.2.3"});
}

// A roll back sets the old version's folder aside under the name its journal
// gives first.
TEST(PlacementTest, ARollBackNotesTheScratchNameBeforeItMovesTheOldVersionBack) {
  TempFolder temp;
  std::wstring install = temp / L"install\\";
  Put(install, L"1.0.0.0\\zemora.exe", "old main");
  Put(install, L"1.0.0.0\\data\\a.bin", "a");
  Put(install, L"zemora.exe", "old main");
  std::wstring noted;
  OldVersionFolder(install, L"2.0.0.0", L"1.0.0.0").MoveBack([&](const std::wstring& aside) {
    noted = aside;
    EXPECT_TRUE(FolderExists(install + L"1.0.0.0"));
    return true;
  });
  EXPECT_EQ(noted.rfind(L"~zemora-removed.", 0), 0u) << Narrow(noted);
  EXPECT_EQ(ReadFileBytes(install + L"data\\a.bin"), "a");
  EXPECT_EQ(Names(install), (std::vector<std::wstring>{L"data", L"zemora.exe"}));
}

// Without its journal the new version's folder would pass for a finished install.
TEST(PlacementTest, ANewVersionFolderThatCannotBeSetAsideKeepsItsJournal) {
  // Set directly rather than through a scoped helper, so it is cleared by hand below.
  SetEnvironmentVariableW(L"ZEMORA_FILE_RETRY_BUDGET_MS", L"200");
  TempFolder temp;
  std::wstring install = temp / L"install\\";
  Put(install, L"zemora.exe", "old main");
  Put(install, L"Uninst.exe", "old uninstaller");
  Put(install, L"2.0.0.0\\zemora.exe", "new main");
  Put(install, L"2.0.0.0\\Uninst.exe", "new uninstaller");
  InstallJournal journal;
  journal.version = L"2.0.0.0";
  journal.baseVersion = L"1.0.0.0";
  ASSERT_EQ(WriteInstallJournal(install, journal), 0u);
  // The uninstaller runs, so the placement rolls back; the new version's
  // folder is a current folder, so it cannot be renamed.
  HANDLE uninstaller = CreateFileW((install + L"Uninst.exe").c_str(), GENERIC_READ,
                                   FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(uninstaller, INVALID_HANDLE_VALUE);
  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  ASSERT_TRUE(SetCurrentDirectoryW((install + L"2.0.0.0").c_str()));
  LogLines log;
  EXPECT_FALSE(PlaceNewVersion(install, journal));
  // The directory, the handle and the variable are all restored before the first ASSERT, so an
  // early return cannot leave them set.
  SetCurrentDirectoryW(current);
  CloseHandle(uninstaller);
  SetEnvironmentVariableW(L"ZEMORA_FILE_RETRY_BUDGET_MS", nullptr);
  EXPECT_EQ(ReadFileBytes(install + L"zemora.exe"), "old main");
  // The new version's folder stays, and so does the journal, so the next run sees the placement as
  // unfinished.
  EXPECT_TRUE(FolderExists(install + L"2.0.0.0"));
  InstallJournal kept;
  EXPECT_TRUE(ReadInstallJournal(install, kept));
  Messages messages = log.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), Narrow(install) +
                                 "2.0.0.0\\ could not be set aside; the journal stays for the next run");
}

TEST(OldVersionEarlyBuildTest, AssembledFolderIsUsedOnlyWhileTheOldVersionStaysAsItWas) {
  enum Change { kNone, kRewritten, kAdded };
  for (Change change : {kNone, kRewritten, kAdded}) {
    TempFolder temp;
    std::wstring install = temp / L"install\\";
    Put(install, L"zemora.exe", "old main");
    Put(install, L"data\\a.bin", "a");
    LogLines log;
    {
      // true selects the flat layout. The early build is taken from the install as it stands at
      // construction.
      OldVersionEarlyBuild early(true, install, L"2.0.0.0", L"1.0.0.0");
      // The running program saves its data while the file operations run.
      if (change == kRewritten) Put(install, L"data\\a.bin", "saved by the user");
      if (change == kAdded) Put(install, L"data\\b.bin", "b");
      // Any file rewritten or added after construction makes Ready false, removes the .partial
      // folder and logs one line.
      bool ready = early.Ready();
      EXPECT_EQ(ready, change == kNone) << change;
      EXPECT_EQ(FolderExists(install + L"1.0.0.0.partial"), ready) << change;
      if (ready) {
        // Publish uses the ready .partial folder, so the old folder holds the contents from before
        // any change.
        ASSERT_TRUE(OldVersionFolder(install, L"2.0.0.0", L"1.0.0.0").Publish());
        EXPECT_EQ(ReadFileBytes(install + L"1.0.0.0\\data\\a.bin"), "a");
      }
    }
    // No .partial folder remains once the early build leaves scope, whether it was used or not.
    EXPECT_FALSE(FolderExists(install + L"1.0.0.0.partial")) << change;
    EXPECT_EQ(log.Messages().size(), change == kNone ? 0u : 1u) << change;
  }
}

TEST(OldVersionEarlyBuildTest, AnUnusedAssemblyIsRemovedAndAVersionedLayoutGetsNone) {
  TempFolder temp;
  std::wstring install = temp / L"install\\";
  Put(install, L"zemora.exe", "old main");
  { OldVersionEarlyBuild early(true, install, L"2.0.0.0", L"1.0.0.0"); }
  EXPECT_FALSE(FolderExists(install + L"1.0.0.0.partial"));
  // With false, no assembly is made and Ready is false.
  OldVersionEarlyBuild versioned(false, install, L"2.0.0.0", L"1.0.0.0");
  EXPECT_FALSE(versioned.Ready());
  EXPECT_FALSE(FolderExists(install + L"1.0.0.0.partial"));
}

}  // namespace

}  // namespace zemora
