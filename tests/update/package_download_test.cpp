// Choosing, naming and verifying the package, and following the
// downloader's messages. These cases need no network.
#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include "fake_run_context.h"
#include "log_capture.h"
#include "loopback_server.h"
#include "update/downloader.h"

namespace zemora {

namespace {

using Messages = std::vector<std::string>;

// Upper-cases every character; the tests use it to show that MD5 comparison ignores case.
std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// An offer of the full package alone, as a reply without an increment gives.
UpdateInfo FullOnly(const UpdateItem& full) {
  UpdateInfo offer;
  // With useFullPackage at 1, the downloader takes appFull without comparing installed files, as
  // WithTheFullPackageChosenInstalledFilesAreNotCompared shows.
  offer.useFullPackage = 1;
  offer.appFull = full;
  return offer;
}

// The query is cut at the first '?', so slashes inside it do not count. The name is whatever
// follows the last slash or backslash. A URL ending in a slash, or holding only a query, yields an
// empty name, and percent escapes are not decoded.
TEST(GetFileNameFromUrlTest, CutsTheQueryThenTakesWhatFollowsTheLastSlash) {
  struct {
    const wchar_t* url;
    const wchar_t* name;
  } cases[] = {
      {L"http://h/files/pkg.exe?x=1", L"pkg.exe"},
      {L"http://h/x/pkg.zip?a=1/2", L"pkg.zip"},
      {L"http://h/a/b/c.bin", L"c.bin"},
      {L"pkg.bin", L"pkg.bin"},
      {L"", L""},
      {L"http://h/dir/", L""},
      {L"?only=query", L""},
      {L"http://h/p.bin?a?b", L"p.bin"},
      // A backslash would lead out of the download folder.
      {L"http://h/..\\..\\evil.exe", L"evil.exe"},
      {L"http://h/a%2F..%2Fb.exe", L"a%2F..%2Fb.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(CDownloader::GetFileNameFromUrl(c.url), c.name) << c.url;
}

// The name becomes a file in the work folder and may later be run.
TEST(PackageFileNameTest, OnlyPlainNamesWithAPackageExtension) {
  // A safe name needs a non-empty stem and one of the extensions .zzd, .exe, .bin, .7z or .zip,
  // compared without case. Stems with a space, a percent sign, a colon or a non-ASCII letter are
  // refused, and so are reserved device names.
  struct {
    const wchar_t* name;
    bool safe;
  } cases[] = {
      {L"pkg-2.0.0.0.zzd", true}, {L"setup.exe", true},  {L"Full_Setup.EXE", true},
      {L"p.bin", true},           {L"a.7z", true},       {L"pkg.zip", true},
      {L"", false},               {L".exe", false},      {L"pkg", false},
      {L"pkg.exe.txt", false},    {L"pkg.lnk", false},   {L"a%2F..%2Fb.exe", false},
      {L"a b.exe", false},        {L"pkg.exe:ads", false}, {L"p\u00e9.exe", false},
      {L"con.exe", false},        {L"COM1.zip", false},  // Windows opens the device
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CDownloader::IsSafePackageFileName(c.name), c.safe) << c.name;
  }
}

class PackageDownloadTest : public ::testing::Test {
 protected:
  PackageDownloadTest() {
    run.updatePath = work / L"installed\\";
    MakeFolders(run.updatePath);
    MakeFolders(work / L"Update\\");
  }

  // A file in the download folder and its MD5.
  std::wstring PlacePackage(const std::wstring& name, const std::string& bytes) {
    std::wstring path = work / (L"Update\\" + name);
    WriteFileBytes(path, bytes);
    // The MD5 is read back from the written file, so an offer built from it names exactly what the
    // file hashes to.
    return CMD5Checksum::GetMD5(path);
  }
  // The MD5 an offer names for `bytes`, with no file of it left behind.
  std::wstring Md5Of(const std::string& bytes) {
    // The file is written under a throwaway name only so it can be hashed, then deleted so it
    // cannot pass for a package.
    const std::wstring md5 = PlacePackage(L"expected.exe", bytes);
    DeleteFileW((work / L"Update\\expected.exe").c_str());
    return md5;
  }
  std::wstring PlaceInstalled(const std::wstring& name, const std::string& bytes) {
    WriteFileBytes(run.updatePath + name, bytes);
    return CMD5Checksum::GetMD5(run.updatePath + name);
  }

  WorkFolderWithLog work;
  FakeRunContext run;
  // agent is declared last, so it is built after the work folder and the fake run it is given.
  CDownloader agent{run};
};

// Code 6 carries progress. The downloader notes 2009 with done times 100 divided by total, rounded
// down and capped at 100; for example, 100 of 300 gives 33. Nothing is noted when total is 0,
// codes 7, 8 and 12 note nothing, and none of these codes sets the done event.
TEST_F(PackageDownloadTest, ProgressIsAWholePercentageOfAnyTotal) {
  struct {
    PumpMessage message;
    Notes notes;
  } cases[] = {
      {{6, 0, 0}, {}},
      {{6, 0, 5}, {}},
      {{6, 300, 0}, {{2009, 0}}},
      {{6, 300, 100}, {{2009, 33}}},
      {{6, 300, 299}, {{2009, 99}}},
      {{6, 300, 300}, {{2009, 100}}},
      {{6, 4000000000u, 4000000000u}, {{2009, 100}}},  // done x 100 exceeds 32 bits
      {{6, 4000000000u, 1333333334u}, {{2009, 33}}},
      {{6, 10, 4000000000u}, {{2009, 100}}},  // never more than all
      {{7, 10, 5}, {}},
      {{8, 10, 5}, {}},
      {{12, 10, 5}, {}},
  };
  for (const auto& c : cases) {
    run.notes.clear();
    agent.OnPumpMessage(&c.message);
    EXPECT_EQ(run.notes, c.notes) << c.message.code << " " << c.message.total << " "
                                  << c.message.done;
    // A zero timeout only polls the event, so this check never blocks.
    EXPECT_EQ(WaitForSingleObject(agent.DoneEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
}

// Codes 9, 10 and 11 each set the done event. The second poll timing out shows the first wait
// consumed the signal. None of these codes makes a note.
TEST_F(PackageDownloadTest, EachEndCodeEndsTheWaitOnce) {
  for (int32_t code : {9, 10, 11}) {
    PumpMessage message{code, 0, 0};
    agent.OnPumpMessage(&message);
    EXPECT_EQ(WaitForSingleObject(agent.DoneEvent(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(agent.DoneEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
  EXPECT_TRUE(run.notes.empty());
}

TEST_F(PackageDownloadTest, APresentPackageWithAnUpperCaseMd5IsNotFetched) {
  std::wstring md5 = PlacePackage(L"pkg.exe", "full installer");
  agent.TakeUpdateInfo(FullOnly({L"http://127.0.0.1:9/files/pkg.exe?t=1", Upper(md5)}));
  EXPECT_EQ(agent.Download(), 1);
  // The file name comes from the URL with its query cut off.
  EXPECT_EQ(agent.AppFile(), work / L"Update\\pkg.exe");
  EXPECT_TRUE(run.notes.empty());  // no 2009
}

// Every listed installed file hashes to its checksum, with case ignored, so the increment is
// chosen. useFullPackage stays 0, and the increment package already present is taken without a
// transfer or a log message.
TEST_F(PackageDownloadTest, MatchingInstalledFilesChooseTheIncrement) {
  UpdateInfo offer;
  offer.checksums = {{L"a.dll", Upper(PlaceInstalled(L"a.dll", "a"))},
                     {L"b.exe", PlaceInstalled(L"b.exe", "b")}};
  offer.appIncremental = {L"http://h/inc.bin", PlacePackage(L"inc.bin", "increment")};
  offer.appFull = {L"http://h/full.exe", PlacePackage(L"full.exe", "full")};
  agent.TakeUpdateInfo(offer);
  EXPECT_EQ(agent.MatchLocalChecksums(), 1);
  EXPECT_EQ(agent.Download(), 1);
  EXPECT_EQ(agent.AppFile(), work / L"Update\\inc.bin");
  EXPECT_EQ(agent.Info().useFullPackage, 0);
  EXPECT_TRUE(work.Messages().empty());
}

// Both cases fail on sub\b.dll, which is absent in one case and holds other bytes in the other.
// The single log line shows comparison stopped there, before c.dll, and the full package then
// replaces the increment.
TEST_F(PackageDownloadTest, AMissingOrChangedInstalledFileFallsBackToTheFullPackage) {
  struct {
    const char* name;
    bool createSecond;
    std::string secondBytes;
  } cases[] = {{"missing", false, ""}, {"changed", true, "other bytes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case clears the log and uses a fresh CDownloader, so nothing carries over from the
    // previous case.
    work.ClearMessages();
    CDownloader fresh(run);
    UpdateInfo offer;
    offer.checksums = {{L"a.dll", PlaceInstalled(L"a.dll", "a")},
                       {L"sub\\b.dll", L"00000000000000000000000000000000"},
                       {L"c.dll", L"never compared"}};
    // The delete keeps the missing case true even if a file was left behind.
    DeleteFileW((run.updatePath + L"sub\\b.dll").c_str());
    if (c.createSecond) {
      MakeFolders(run.updatePath + L"sub\\");
      PlaceInstalled(L"sub\\b.dll", c.secondBytes);
    }
    offer.appIncremental = {L"http://h/inc.bin", L"0"};
    offer.appFull = {L"http://h/full.exe", PlacePackage(L"full.exe", "full")};
    fresh.TakeUpdateInfo(offer);
    EXPECT_EQ(fresh.Download(), 1);
    EXPECT_EQ(fresh.Info().useFullPackage, 1);
    EXPECT_EQ(fresh.AppFile(), work / L"Update\\full.exe");
    EXPECT_EQ(work.Messages(), Messages{"md5 of file sub\\b.dll not match"});
  }
}

// Holds the file open for about 1.5 seconds on another thread, then closes the handle it was
// given.
DWORD WINAPI CloseAfterAWhile(void* file) {
  Sleep(1500);
  CloseHandle(file);
  return 0;
}

// A scanner may still hold the package an earlier run left: the download
// waits for it to let go instead of failing.
TEST_F(PackageDownloadTest, AnEarlierPackageHeldForAMomentIsReplaced) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  const std::string body = "the new full installer";
  server.Route("/files/pkg.exe", LoopbackRoute{200, body});
  const std::wstring md5 = Md5Of(body);
  PlacePackage(L"pkg.exe", "an earlier, other installer");
  // The handle shares read and write but not delete, so removing or renaming the old file fails
  // until the handle is closed.
  HANDLE held = CreateFileW((work / L"Update\\pkg.exe").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  HANDLE letGo = CreateThread(nullptr, 0, CloseAfterAWhile, held, 0, nullptr);
  ASSERT_NE(letGo, nullptr);
  agent.TakeUpdateInfo(FullOnly({server.Url("/files/pkg.exe"), md5}));
  EXPECT_EQ(agent.Download(), 1);
  // Waiting for the thread before reading the file ensures the handle has been closed.
  WaitForSingleObject(letGo, INFINITE);
  CloseHandle(letGo);
  EXPECT_EQ(ReadFileBytes(work / L"Update\\pkg.exe"), body);
}

// Stands where the finished download goes, from the moment the download has
// begun, and lets go a while later: what a scanner does to a fresh name.
struct HeldTarget {
  std::wstring partial;
  std::wstring target;
};

DWORD WINAPI HoldTargetWhileDownloading(void* context) {
  // The context points at a HeldTarget on the test's stack, which stays alive because the test
  // waits for this thread to finish.
  const HeldTarget& held = *static_cast<HeldTarget*>(context);
  // Listed, not opened: the download holds its partial file for itself.
  bool begun = false;
  // Polls every 5 ms, up to 2000 times (roughly ten seconds), for the partial file to appear. Exit
  // code 2 means it never appeared and 1 means the target could not be created; either fails the
  // test.
  for (int i = 0; i < 2000 && !begun; i++) {
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileW(held.partial.c_str(), &found);
    begun = listing != INVALID_HANDLE_VALUE;
    if (begun) {
      FindClose(listing);
    } else {
      Sleep(5);
    }
  }
  if (!begun) return 2;
  // CREATE_ALWAYS makes the final name exist and be held while the download is still writing its
  // partial file.
  HANDLE file = CreateFileW(held.target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  Sleep(1500);
  CloseHandle(file);
  return 0;
}

// The finished download's rename waits for whatever holds the name a moment,
// instead of throwing the whole download away.
TEST_F(PackageDownloadTest, TheFinishedDownloadWaitsForItsNameToBeLetGo) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  const std::string body(200 * 1024, 'p');
  LoopbackRoute route{200, body};
  // Halting the body halfway for 800 ms gives the holder time to see the partial file and take the
  // name before the download finishes.
  route.pauseAfter = body.size() / 2;  // the name is taken meanwhile
  route.pauseMs = 800;
  server.Route("/files/pkg.exe", route);
  const std::wstring md5 = Md5Of(body);
  // The partial file is the package name with .tdl appended.
  HeldTarget held{work / L"Update\\pkg.exe.tdl", work / L"Update\\pkg.exe"};
  HANDLE holder = CreateThread(nullptr, 0, HoldTargetWhileDownloading, &held, 0, nullptr);
  ASSERT_NE(holder, nullptr);
  agent.TakeUpdateInfo(FullOnly({server.Url("/files/pkg.exe"), md5}));
  EXPECT_EQ(agent.Download(), 1);
  WaitForSingleObject(holder, INFINITE);
  DWORD holderResult = 1;
  GetExitCodeThread(holder, &holderResult);
  CloseHandle(holder);
  // A nonzero exit code means the holder never took the name, so the rest of the test would prove
  // nothing.
  EXPECT_EQ(holderResult, 0u) << "the name was never held";
  EXPECT_EQ(ReadFileBytes(work / L"Update\\pkg.exe"), body);
}

// The log says what happened, instead of blaming a URL the reply never gave.
TEST_F(PackageDownloadTest, AMismatchWithNoFullPackageOfferedSaysSo) {
  UpdateInfo offer;
  offer.checksums = {{L"a.dll", L"00000000000000000000000000000000"}};
  offer.appIncremental = {L"http://h/inc.bin", L"0"};
  agent.TakeUpdateInfo(offer);
  // With no full package offered, the mismatch still sets useFullPackage to 1. Download returns 0
  // and makes no note, and the log gives the reason.
  EXPECT_EQ(agent.Download(), 0);
  EXPECT_EQ(agent.Info().useFullPackage, 1);
  EXPECT_EQ(run.notes, Notes{});
  EXPECT_EQ(work.Messages(),
            (Messages{"md5 of file a.dll not match",
                      "installed files do not match the increment and no full package is "
                      "offered: nothing to download"}));
}

TEST_F(PackageDownloadTest, WithTheFullPackageChosenInstalledFilesAreNotCompared) {
  UpdateInfo offer = FullOnly({L"http://h/full.exe", PlacePackage(L"full.exe", "full")});
  // The listed file does not exist, yet nothing is logged, which shows that no comparison was
  // made.
  offer.checksums = {{L"absent.dll", L"1"}};
  agent.TakeUpdateInfo(offer);
  EXPECT_EQ(agent.Download(), 1);
  EXPECT_TRUE(work.Messages().empty());
}

TEST_F(PackageDownloadTest, AnEmptyChecksumListMatches) {
  // This agent was given no offer, so its checksum list is empty and still counts as a match.
  EXPECT_EQ(agent.MatchLocalChecksums(), 1);
}

// The reply must not learn which files exist elsewhere on the disk.
TEST_F(PackageDownloadTest, AChecksumPathLeavingTheInstallFolderNeverMatches) {
  // The secret file lies in the work folder, beside the install folder. inside.txt holds the same
  // bytes, so the first checksum always matches, and a result of 0 comes from the second path
  // alone.
  std::wstring secret = work / L"secret.txt";
  WriteFileBytes(secret, "secret");
  std::wstring md5 = CMD5Checksum::GetMD5(secret);
  WriteFileBytes(run.updatePath + L"inside.txt", "secret");
  // Each path leaves the install folder a different way: a parent step with a backslash, one with
  // a forward slash, and parent steps taken after an existing file name.
  for (const wchar_t* path : {L"..\\secret.txt", L"../secret.txt", L"inside.txt\\..\\..\\secret.txt"}) {
    UpdateInfo offer;
    offer.checksums = {{L"inside.txt", md5}, {path, md5}};
    CDownloader fresh(run);
    fresh.TakeUpdateInfo(offer);
    EXPECT_EQ(fresh.MatchLocalChecksums(), 0) << path;
  }
  UpdateInfo inside;
  inside.checksums = {{L"inside.txt", md5}};
  agent.TakeUpdateInfo(inside);
  // The same MD5 matches under the inside name, so the refusals above depend on the path, not on
  // the hash.
  EXPECT_EQ(agent.MatchLocalChecksums(), 1);
}

TEST_F(PackageDownloadTest, AFolderOrUnreadableFileNeverMatches) {
  // The fall-back to a full part the reply left empty would target the
  // folder itself: an empty file name is refused before any transfer.
  agent.TakeUpdateInfo(FullOnly({L"", L""}));
  EXPECT_EQ(agent.Download(), 0);
  EXPECT_EQ(run.notes, Notes{});
  EXPECT_EQ(agent.AppFile(), L"");

  // Whatever GetMD5 returns for the install folder is offered as the expected value. An empty
  // path, which would name that folder itself, still does not match.
  CDownloader fresh(run);
  UpdateInfo offer;
  offer.checksums = {{L"", CMD5Checksum::GetMD5(run.updatePath)}};
  fresh.TakeUpdateInfo(offer);
  EXPECT_EQ(fresh.MatchLocalChecksums(), 0);
}

// A finished package and a partial .tdl file of the same name are both gone afterwards, although
// the transfer then fails. The only note made is 2009 with 0.
TEST_F(PackageDownloadTest, AStalePackageIsRemovedBeforeTheDownload) {
  PlacePackage(L"pkg.exe", "old bytes");
  PlacePackage(L"pkg.exe.tdl", "half");
  agent.TakeUpdateInfo(
      FullOnly({L"http://127.0.0.1:1/pkg.exe", L"0123456789abcdef0123456789abcdef"}));
  EXPECT_EQ(agent.Download(), 0);
  EXPECT_FALSE(FileExists(work / L"Update\\pkg.exe"));
  EXPECT_FALSE(FileExists(work / L"Update\\pkg.exe.tdl"));
  EXPECT_EQ(run.notes, (Notes{{2009, 0}}));
}

TEST_F(PackageDownloadTest, TheDownloadFolderIsCreated) {
  RemoveTree(work / L"Update\\");
  agent.TakeUpdateInfo(FullOnly({L"http://127.0.0.1:1/pkg.exe", L"0"}));
  agent.Download();
  EXPECT_TRUE(FolderExists(work / L"Update\\"));
}

}  // namespace

}  // namespace zemora
