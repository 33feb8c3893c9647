/*
 * Tests the retrying move, copy and delete calls, and the folder deletions built on them, by
 * holding files open the way an on-access scanner does. Budget sets the retry budget through an
 * environment variable for one scope. Recorder installs itself as the retry observer for its
 * lifetime and keeps each report. LetGoLater releases a held handle from another thread after a
 * delay. Each test sets these up before the call under test, so that retries are bounded in time
 * and every report is seen.
 */
#include "base/file_retry.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "base/handles.h"
#include "incremental/folder_ops.h"
#include "support/temp_folder.h"
#include "test_files.h"

namespace zemora {

namespace {

// Opens `path` the way an on-access scanner does: readers and writers may
// share, deleting and renaming may not.
UniqueFile HoldLikeAScanner(const std::wstring& path) {
  // No FILE_SHARE_DELETE, so renaming, moving or deleting the file fails with a sharing violation
  // for as long as this handle lives.
  return UniqueFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Lets go of a held file after a while, on a thread of its own.
class LetGoLater {
 public:
  LetGoLater(UniqueFile file, DWORD afterMs) : file(std::move(file)), afterMs(afterMs) {
    // The thread starts only after file and afterMs are set, and it is handed this object, so the
    // object must stay alive until the thread ends.
    thread.reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
  }
  // Joins the thread, so the file has been released before the enclosing scope goes on, and before
  // the members the thread reads are destroyed.
  ~LetGoLater() { WaitForSingleObject(thread.get(), INFINITE); }

 private:
  static DWORD WINAPI Run(void* self) {
    LetGoLater& me = *static_cast<LetGoLater*>(self);
    Sleep(me.afterMs);
    // Resetting lets go of the held handle, which ends the sharing violation that the retrying
    // call is waiting out.
    me.file.reset();
    return 0;
  }
  UniqueFile file;
  DWORD afterMs;
  UniqueHandle thread;
};

// One observer report: which call retried, how many retries it made, and the error it ended with,
// which the tests expect to be 0 when the call finally succeeded.
struct Told {
  std::string call;
  int retries;
  unsigned long error;
};

class Recorder : public FileRetryObserver {
 public:
  // The registration lasts as long as the object and is cleared by the destructor, so a Recorder
  // must outlive every retrying call it is meant to see.
  Recorder() { SetFileRetryObserver(this); }
  ~Recorder() { SetFileRetryObserver(nullptr); }
  void Retried(const char* call, const std::wstring&, int retries, unsigned long error) override {
    told.push_back({call, retries, error});
  }
  std::vector<Told> told;
};

class Budget {
 public:
  // The variable is set for the whole process, so it also reaches other threads; the destructor
  // removes it so the budget does not carry over into later tests.
  explicit Budget(const wchar_t* ms) { SetEnvironmentVariableW(L"ZEMORA_FILE_RETRY_BUDGET_MS", ms); }
  ~Budget() { SetEnvironmentVariableW(L"ZEMORA_FILE_RETRY_BUDGET_MS", nullptr); }
};

TEST(FileRetryTest, EachCallWaitsOutAScannerAndIsToldOnce) {
  Budget budget(L"5000");
  struct Case {
    const char* call;
    BOOL (*run)(const std::wstring& folder);
  };
  const Case cases[] = {
      {"move", [](const std::wstring& f) {
         return MoveFileRetrying(f + L"held", f + L"moved", MOVEFILE_REPLACE_EXISTING);
       }},
      {"delete", [](const std::wstring& f) { return DeleteFileRetrying(f + L"held"); }},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    std::wstring folder = temp / L"";
    Put(folder, L"held");
    Recorder recorder;
    {
      // The file is held for 300 ms against a 5000 ms budget, so the call must succeed after some
      // retries; the inner block joins the releasing thread before the checks run.
      LetGoLater scanner(HoldLikeAScanner(folder + L"held"), 300);
      EXPECT_TRUE(c.run(folder)) << c.call;
    }
    // A call that had to retry sends exactly one report, after it is done, with error 0 because it
    // ended in success.
    ASSERT_EQ(recorder.told.size(), 1u) << c.call;
    EXPECT_EQ(recorder.told[0].call, c.call);
    EXPECT_GT(recorder.told[0].retries, 0);
    EXPECT_EQ(recorder.told[0].error, 0u);
    EXPECT_FALSE(FileExists(folder + L"held"));
  }
}

TEST(FileRetryTest, GivesUpWithTheRefusalOnceTheBudgetIsSpent) {
  Budget budget(L"200");
  TempFolder temp;
  std::wstring folder = temp / L"";
  Put(folder, L"held");
  UniqueFile held = HoldLikeAScanner(folder + L"held");
  Recorder recorder;
  DWORD start = GetTickCount();
  // The handle stays open throughout, so the 200 ms budget runs out; the last error left is the
  // sharing violation itself.
  EXPECT_FALSE(MoveFileRetrying(folder + L"held", folder + L"moved", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // This checks only that the call gave up near its budget, with plenty of room for scheduling
  // delays.
  EXPECT_LT(GetTickCount() - start, 2000u);
  ASSERT_EQ(recorder.told.size(), 1u);
  EXPECT_EQ(recorder.told[0].error, static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
  // A lasting error is not retried and not told.
  EXPECT_FALSE(MoveFileRetrying(folder + L"absent", folder + L"moved", 0));
  EXPECT_EQ(recorder.told.size(), 1u);
}

TEST(FileRetryTest, NothingLockedCostsNoWaitAndTellsNothing) {
  TempFolder temp;
  std::wstring folder = temp / L"";
  Put(folder, L"free");
  Recorder recorder;
  // No Budget is set here: with nothing locked, each call succeeds at once and sends no report.
  EXPECT_TRUE(MoveFileRetrying(folder + L"free", folder + L"moved", 0));
  EXPECT_TRUE(CopyFileRetrying(folder + L"moved", folder + L"copy"));
  EXPECT_TRUE(DeleteFileRetrying(folder + L"copy"));
  EXPECT_TRUE(recorder.told.empty());
}

TEST(FileRetryTest, StubbornAttributesStayWithTheOtherNameOfALinkedFile) {
  for (DWORD attributes : {DWORD(FILE_ATTRIBUTE_READONLY), DWORD(FILE_ATTRIBUTE_HIDDEN),
                           DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM)}) {
    TempFolder temp;
    std::wstring folder = temp / L"";
    Put(folder, L"one", "old");
    Put(folder, L"source", "new");
    // Three names for one file. Attributes belong to the file, so setting them through one name
    // sets them for all three names.
    ASSERT_TRUE(CreateHardLinkW((folder + L"two").c_str(), (folder + L"one").c_str(), nullptr));
    ASSERT_TRUE(CreateHardLinkW((folder + L"three").c_str(), (folder + L"one").c_str(), nullptr));
    SetFileAttributesW((folder + L"one").c_str(), attributes);
    // Must succeed for every attribute set, read-only included, while the other two names go on
    // carrying the attributes.
    EXPECT_TRUE(DeleteFileRetrying(folder + L"one")) << attributes;
    // Copying onto a linked name writes into the shared file, as the later check that three reads
    // "new" expects.
    EXPECT_TRUE(CopyFileRetrying(folder + L"source", folder + L"two")) << attributes;
    Put(folder, L"newer", "newer");
    // A replacing move swaps only the name two. So two gets the newer file, while three keeps the
    // copied bytes and the attributes.
    EXPECT_TRUE(MoveFileRetrying(folder + L"newer", folder + L"two", MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(FileExists(folder + L"one"));
    EXPECT_EQ(ReadFileBytes(folder + L"two"), "newer");
    EXPECT_EQ(ReadFileBytes(folder + L"three"), "new");
    EXPECT_EQ(GetFileAttributesW((folder + L"three").c_str()) & attributes, attributes);
    // Leaves the last name with plain attributes before the temporary folder goes.
    SetFileAttributesW((folder + L"three").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(DeleteFolderTreeTest, WhatIsHeldStaysUnderARemovedNameTheSweepFinishes) {
  Budget budget(L"100");
  TempFolder temp;
  std::wstring folder = temp / L"";
  Put(folder, L"2.0.0.0.partial\\sub\\held.dll");
  Put(folder, L"2.0.0.0.partial\\free.txt");
  {
    UniqueFile held = HoldLikeAScanner(folder + L"2.0.0.0.partial\\sub\\held.dll");
    // With the dll held past the 100 ms budget the tree cannot go, and the call returns the
    // sharing violation.
    EXPECT_EQ(DeleteFolderTree(folder + L"2.0.0.0.partial\\"),
              static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
    // The parent keeps only the folder under its removed-folder name. Inside, sub still holds the
    // held file, while free.txt is already deleted.
    std::vector<std::wstring> names = Names(folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(IsRemovedFolderName(names[0]));
    EXPECT_EQ(Names(folder + names[0] + L"\\"), std::vector<std::wstring>{L"sub"});
  }
  // Once the handle is closed, the sweep deletes the folder under the removed-folder name, leaving
  // the parent empty.
  SweepRemovedFolders(folder);
  EXPECT_EQ(Names(folder), std::vector<std::wstring>{});
}

TEST(DeleteFolderIfFreeTest, AFolderWithAnythingHeldStaysWhole) {
  Budget budget(L"100");
  TempFolder temp;
  std::wstring folder = temp / L"";
  Put(folder, L"plugins\\a.dll");
  Put(folder, L"plugins\\deep\\b.dll");
  Put(folder, L"plugins\\z.dat");
  // The read-only file must survive the refusal too, and must go once the folder is free.
  SetFileAttributesW((folder + L"plugins\\z.dat").c_str(), FILE_ATTRIBUTE_READONLY);
  {
    UniqueFile held = HoldLikeAScanner(folder + L"plugins\\deep\\b.dll");
    // A single held file anywhere in the tree makes the call return a non-zero error and delete
    // nothing, not even the free files.
    EXPECT_NE(DeleteFolderIfFree(folder + L"plugins"), 0u);
    EXPECT_EQ(Names(folder), std::vector<std::wstring>{L"plugins"});
    for (const wchar_t* name : {L"plugins\\a.dll", L"plugins\\deep\\b.dll", L"plugins\\z.dat"}) {
      EXPECT_TRUE(FileExists(folder + name)) << Narrow(name);
    }
  }
  // Returns zero once nothing is held, and the whole folder, read-only file included, is gone.
  EXPECT_EQ(DeleteFolderIfFree(folder + L"plugins"), 0u);
  EXPECT_EQ(Names(folder), std::vector<std::wstring>{});
}

}  // namespace

}  // namespace zemora
