// The HTTP GET, the background downloader and the whole check against a
// loopback server in this process.
#include <gtest/gtest.h>
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_run_context.h"
#include "log_capture.h"
#include "loopback_server.h"
#include "shared/global_api.h"
#include "redirect_policy.h"
#include "update/downloader.h"

namespace {

// Seed 12345 and the top byte of each state make a body identical on every run, so a shifted or
// dropped block breaks equality.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Hashes by writing the bytes to a file in a fresh temp folder, because GetMD5 takes a path.
std::wstring Md5Of(const std::string& bytes) {
  TempFolder temp;
  WriteFileBytes(temp / L"f", bytes);
  return CMD5Checksum::GetMD5(temp / L"f");
}

class PumpRecorder : public IMsgPumpReciever {
 public:
  void OnPumpMessage(const PumpMessage* message) override { messages.push_back(*message); }

  // Serves the pump until `ends` end messages have come (or a minute has
  // passed), then a little longer so that a surplus one would show.
  void WaitForEnds(size_t ends = 1) {
    DWORD start = GetTickCount();
    // Pumps on this thread every 10 ms and stops at the wanted count of ends or after 60000 ms of
    // tick time.
    while (EndCodes().size() < ends && GetTickCount() - start < 60000) {
      Sleep(10);
      MsgPumpManager::Instance().DoProccess();
    }
    for (int i = 0; i < 20; ++i) {
      Sleep(10);
      MsgPumpManager::Instance().DoProccess();
    }
  }
  std::vector<int32_t> EndCodes() const {
    std::vector<int32_t> ends;
    for (const PumpMessage& m : messages) {
      // Every code but 6, the code this file collects as progress, counts as an end.
      if (m.code != 6) ends.push_back(m.code);
    }
    return ends;
  }

  std::vector<PumpMessage> messages;
};

// Get returns 0 on success; a failure must leave the body empty, with status 0 when no reply came
// and the server's status when one did, as in the cut 200 reply.
TEST(HttpGetTest, AnswersTheBodyOfA2xxReplyAndFailsOtherwise) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  std::string big = Pattern(300000);
  server.Route("/ok", {200, "<update/>"});
  server.Route("/big", {200, big});
  server.Route("/error", {500, "broken"});
  server.Route("/cut", LoopbackRoute{200, big, 1000});
  struct {
    std::wstring url;
    bool succeeds;
    int status;
    std::string body;
  } cases[] = {
      {server.Url("/ok?a=1&b="), true, 200, "<update/>"},
      {server.Url("/ok?channel=a b"), true, 200, "<update/>"},
      {server.Url("/ok?x=1\r\nX-Injected: 1"), false, 0, ""},
      {server.Url("/big"), true, 200, big},
      {server.Url("/error"), false, 500, ""},
      {server.Url("/missing"), false, 404, ""},
      {server.Url("/cut"), false, 200, ""},
      {L"http://127.0.0.1:" + std::to_wstring(ClosedLoopbackPort()) + L"/ok", false, 0, ""},
      {L"", false, 0, ""},
      {L"not a url", false, 0, ""},
      {L"ftp://127.0.0.1/ok", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.url));
    // Preset values prove that Get overwrites body and status on every path, failures included.
    std::string body = "stale";
    int status = -1;
    std::string headers;
    int result = ZemoraHttpUtils::Get(c.url, body, &status, &headers, 3, nullptr);
    EXPECT_EQ(result == 0, c.succeeds) << result;
    EXPECT_EQ(status, c.status);
    if (c.succeeds) {
      EXPECT_EQ(body, c.body);
      // A success also hands back the raw reply headers.
      EXPECT_NE(headers.find("Content-Length:"), std::string::npos);
    }
  }
  // Requests come in arrival order: the first two cases reach the server as sent but for the space
  // being percent-encoded, and no request line carries a newline from the injected case.
  std::vector<std::string> requests = server.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0], "/ok?a=1&b=");
  EXPECT_EQ(requests[1], "/ok?channel=a%20b");
  for (const std::string& request : requests) EXPECT_EQ(request.find('\n'), std::string::npos);
}

LoopbackRoute RedirectTo(const std::string& location) {
  LoopbackRoute route{302, "moved"};
  route.location = location;
  return route;
}

TEST(HttpGetTest, RedirectsAreFollowedAFewTimesAndNeverOutOfHttps) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  server.Route("/ok", {200, "<update/>"});
  // A two-hop chain: an absolute Location to /relative, which then sends a relative one to /ok.
  server.Route("/absolute", RedirectTo(Narrow(server.Url("/relative"))));
  server.Route("/relative", RedirectTo("/ok"));
  server.Route("/loop", RedirectTo("/loop"));
  server.Route("/ftp", RedirectTo("ftp://127.0.0.1/ok"));
  struct {
    const char* path;
    int result;
    DWORD error;
  } cases[] = {
      {"/absolute", 0, 0},
      {"/loop", 2, ERROR_HTTP_REDIRECT_FAILED},
      {"/ftp", 2, ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string body;
    int result = ZemoraHttpUtils::Get(server.Url(c.path), body, nullptr, nullptr, 3, nullptr);
    // A refused redirect gives result 2 with the WinINet error in GetLastError; a success must
    // leave the last error at 0.
    DWORD error = GetLastError();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(body, c.result == 0 ? "<update/>" : "");
    EXPECT_EQ(error, c.error);
  }
  // The first redirect and ten more, then no further request.
  std::vector<std::string> requests = server.Requests();
  // Only the /loop case requested /loop, so the whole count comes from it.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/loop"), 11);

  // The rule itself, for what a loopback server without TLS cannot show.
  struct {
    const wchar_t* first;
    const wchar_t* next;
    bool follows;
  } rules[] = {
      {L"https://a/x", L"https://b/y", true},  {L"HTTPS://a/x", L"HtTpS://b/y", true},
      {L"https://a/x", L"http://a/y", false},  {L"https://a/x", L"ftp://a/y", false},
      {L"http://a/x", L"https://a/y", true},   {L"http://a/x", L"http://b/y", true},
      {L"http://a/x", L"file:///c:/y", false}, {L"http://a/x", L"no scheme", false},
  };
  for (const auto& r : rules) {
    EXPECT_EQ(MayFollowRedirect(r.first, r.next), r.follows) << Narrow(r.first) << " "
                                                              << Narrow(r.next);
  }
}

// Members are built in order, so the temp folder and server exist before the downloader and
// recorder and outlive them.
class DownloaderTest : public ::testing::Test {
 protected:
  DownloaderTest() {
    // The recorder is registered once, so messages from every Fetch in a test pile up until
    // cleared.
    downloader.AddObserver(&recorder);
    target = temp / L"pkg.bin";
  }
  // Each call points the same downloader at the fixed target pkg.bin in the temp folder and starts
  // it.
  void Fetch(const std::wstring& url) {
    downloader.SetDownloadInfo(url, target, eDownloadData_Package);
    downloader.Start(1, 0, 0);
  }

  TempFolder temp;
  LoopbackServer server;
  OstrelDownloader downloader{true};
  PumpRecorder recorder;
  std::wstring target;
};

TEST_F(DownloaderTest, ACompleteTransferIsRenamedIntoPlaceWithProgress) {
  // Three MiB plus 7 bytes leaves a short last block, so a dropped tail changes the content.
  std::string body = Pattern(3 * 1024 * 1024 + 7);
  server.Route("/pkg.bin", LoopbackRoute{200, body});
  // The slash in the query must reach the server unchanged, and the file is saved as the fixed
  // target, not under a name from the url.
  Fetch(server.Url("/pkg.bin?x=1/2"));
  recorder.WaitForEnds();
  // A single end, code 9, the end each complete transfer in this file expects.
  EXPECT_EQ(recorder.EndCodes(), std::vector<int32_t>{9});
  EXPECT_EQ(ReadFileBytes(target), body);
  EXPECT_FALSE(FileExists(target + L".tdl"));
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"/pkg.bin?x=1/2"});

  std::vector<PumpMessage> progress;
  for (const PumpMessage& m : recorder.messages) {
    if (m.code == 6) progress.push_back(m);
  }
  ASSERT_FALSE(progress.empty());
  // The last progress message reports total and done equal to the body size, and done never falls
  // back between messages.
  EXPECT_EQ(progress.back().total, body.size());
  EXPECT_EQ(progress.back().done, body.size());
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1].done, progress[i].done);
  EXPECT_EQ(recorder.messages.back().code, 9);  // nothing after the end
}

TEST_F(DownloaderTest, EveryFailureEndsWithExactlyOneFailedMessage) {
  // A one-second stall limit makes the stalled route, which pauses 10 s after 100000 bytes, fail
  // quickly.
  ScopedEnvironment stall(L"ZEMORA_DOWNLOAD_STALL_SECONDS", L"1");
  std::string body = Pattern(2 * 1024 * 1024);
  server.Route("/missing", {404, "gone"});
  server.Route("/error", {500, "broken"});
  server.Route("/cut", LoopbackRoute{200, body, body.size() / 2});
  LoopbackRoute stalled{200, body};
  stalled.pauseAfter = 100000;
  stalled.pauseMs = 10000;  // far past the stall limit
  server.Route("/stalled", stalled);
  server.Route("/to-ftp", RedirectTo("ftp://127.0.0.1/pkg.bin"));
  std::wstring closed = L"http://127.0.0.1:" + std::to_wstring(ClosedLoopbackPort()) + L"/x";
  // HTTP errors, a half body, a stall, a redirect to ftp, a closed port, and an empty, malformed
  // or file url must all end the same way.
  for (const std::wstring& url :
       {server.Url("/missing"), server.Url("/error"), server.Url("/cut"), server.Url("/stalled"),
        server.Url("/to-ftp"), closed, std::wstring(), std::wstring(L"::not a url"), std::wstring(L"file:///c:/x")}) {
    SCOPED_TRACE(Narrow(url));
    recorder.messages.clear();
    // An old target is written first so each case proves that a failure leaves it as it was.
    WriteFileBytes(target, "old");
    Fetch(url);
    recorder.WaitForEnds();
    // Exactly one end, code 10, the end every failure here expects.
    EXPECT_EQ(recorder.EndCodes(), std::vector<int32_t>{10});
    EXPECT_EQ(ReadFileBytes(target), "old");  // the target is never half replaced
    EXPECT_FALSE(FileExists(target + L".tdl"));
  }
}

TEST_F(DownloaderTest, ARedirectIsFollowed) {
  server.Route("/pkg.bin", {200, "package"});
  server.Route("/old/pkg.bin", RedirectTo("/pkg.bin"));
  Fetch(server.Url("/old/pkg.bin"));
  recorder.WaitForEnds();
  EXPECT_EQ(recorder.EndCodes(), std::vector<int32_t>{9});
  EXPECT_EQ(ReadFileBytes(target), "package");
}

TEST_F(DownloaderTest, AStartWithoutTargetFails) {
  server.Route("/pkg.bin", {200, "x"});
  downloader.SetDownloadInfo(server.Url("/pkg.bin"), L"", eDownloadData_Package);
  downloader.Start(1, 0, 0);
  recorder.WaitForEnds();
  EXPECT_EQ(recorder.EndCodes(), std::vector<int32_t>{10});
}

TEST_F(DownloaderTest, CancelEndsARunningTransferWithCancelled) {
  // 4 MiB in 32 KiB chunks at 20 ms each is 128 chunks, about 2.5 s, so the cancel lands
  // mid-transfer.
  LoopbackRoute slow{200, Pattern(4 * 1024 * 1024)};
  slow.chunk = 32 * 1024;
  slow.delayPerChunkMs = 20;
  server.Route("/slow", slow);
  Fetch(server.Url("/slow"));
  DWORD start = GetTickCount();
  // Waits, at most 30 s, until two messages have come, so the transfer is running when cancelled.
  while (recorder.messages.size() < 2 && GetTickCount() - start < 30000) {
    Sleep(10);
    MsgPumpManager::Instance().DoProccess();
  }
  downloader.Cancel();
  recorder.WaitForEnds();
  EXPECT_EQ(recorder.EndCodes(), std::vector<int32_t>{11});
  // Neither the target nor the partial .tdl file may remain after a cancel.
  EXPECT_FALSE(FileExists(target));
  EXPECT_FALSE(FileExists(target + L".tdl"));
}

TEST_F(DownloaderTest, AStartWhileRunningIsRefusedWithItsOwnEnd) {
  // 256 KiB in 32 KiB chunks at 50 ms each is 8 chunks, about 400 ms, so the second Fetch arrives
  // while the first still runs.
  LoopbackRoute slow{200, Pattern(256 * 1024)};
  slow.chunk = 32 * 1024;
  slow.delayPerChunkMs = 50;
  server.Route("/slow", slow);
  std::string body = slow.body;
  Fetch(server.Url("/slow"));
  Fetch(server.Url("/slow"));
  recorder.WaitForEnds(2);
  // The refused second start ends with 10 before the first transfer ends with 9, and the file
  // holds the first transfer's full body.
  EXPECT_EQ(recorder.EndCodes(), (std::vector<int32_t>{10, 9}));
  EXPECT_EQ(ReadFileBytes(target), body);
  // Once ended, the same downloader starts again.
  recorder.messages.clear();
  // After both ends, a third Fetch on the same downloader completes normally.
  Fetch(server.Url("/slow"));
  recorder.WaitForEnds();
  EXPECT_EQ(recorder.EndCodes(), std::vector<int32_t>{9});
}

// Small limits keep the test short: fewer than 1000 bytes in any second, or
// a query still running after 2 seconds, fails.
class TimeLimitTest : public ::testing::Test {
 protected:
  // Sets the speed and deadline variables in the constructor, before each test body runs.
  TimeLimitTest()
      : bytes(L"ZEMORA_LOW_SPEED_BYTES", L"1000"),
        seconds(L"ZEMORA_LOW_SPEED_SECONDS", L"1"),
        deadline(L"ZEMORA_QUERY_DEADLINE_SECONDS", L"2") {}
  // Paced sends the body in chunk-sized pieces with delayMs per piece; HeadPaced slows the header
  // bytes instead.
  static LoopbackRoute Paced(size_t size, size_t chunk, DWORD delayMs) {
    LoopbackRoute route{200, Pattern(size)};
    route.chunk = chunk;
    route.delayPerChunkMs = delayMs;
    return route;
  }

  static LoopbackRoute HeadPaced(DWORD delayMs) {
    LoopbackRoute route{200, "<update/>"};
    route.delayPerHeadByteMs = delayMs;
    return route;
  }

  ScopedEnvironment bytes;
  ScopedEnvironment seconds;
  ScopedEnvironment deadline;
};

TEST_F(TimeLimitTest, ATricklingOrEndlessQueryEndsWithinItsLimits) {
  // Worked rates: 1 byte per 200 ms is 5 bytes a second, under 1000, so the one-second speed limit
  // trips; 2000 bytes per 250 ms is 8000 a second, above it, but 1000000 bytes take 125 s, so the
  // two-second deadline trips; headers at 200 ms a byte trip the speed limit before any body.
  struct {
    const char* name;
    LoopbackRoute route;
    DWORD atLeastMs, atMostMs;
  } cases[] = {
      {"five bytes a second", Paced(100000, 1, 200), 1000, 3000},
      {"fast enough, but for two minutes", Paced(1000000, 2000, 250), 2000, 4000},
      {"headers at five bytes a second", HeadPaced(200), 1000, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;  // one each: a connection given up still holds it
    server.Route("/reply", c.route);
    std::string body;
    DWORD start = GetTickCount();
    int result = ZemoraHttpUtils::Get(server.Url("/reply"), body, nullptr, nullptr, 3, nullptr);
    DWORD error = GetLastError();
    // Unsigned subtraction gives the elapsed time even if GetTickCount wraps between the two
    // reads.
    DWORD took = GetTickCount() - start;
    EXPECT_NE(result, 0);
    // Either limit reports ERROR_INTERNET_TIMEOUT through GetLastError, and the body stays empty.
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    EXPECT_EQ(body, "");
    EXPECT_GE(took, c.atLeastMs);
    EXPECT_LE(took, c.atMostMs);
  }
}

// The downloader keeps the same speed limit: one byte per 200 ms must fail within 1 to 3 s with
// end 10.
TEST_F(TimeLimitTest, ATricklingDownloadFailsWithinTheSpeedLimit) {
  TempFolder temp;
  LoopbackServer server;
  server.Route("/pkg.bin", Paced(100000, 1, 200));
  OstrelDownloader downloader{true};
  PumpRecorder recorder;
  downloader.AddObserver(&recorder);
  std::wstring target = temp / L"pkg.bin";
  downloader.SetDownloadInfo(server.Url("/pkg.bin"), target, eDownloadData_Package);
  DWORD start = GetTickCount();
  downloader.Start(1, 0, 0);
  recorder.WaitForEnds();
  DWORD took = GetTickCount() - start - 200;  // WaitForEnds lingers 200 ms
  EXPECT_EQ(recorder.EndCodes(), std::vector<int32_t>{10});
  // The final message carries the system error in its total field.
  EXPECT_EQ(recorder.messages.back().total, static_cast<uint32_t>(ERROR_INTERNET_TIMEOUT));
  EXPECT_GE(took, 1000u);
  EXPECT_LE(took, 3000u);
  EXPECT_FALSE(FileExists(target));
  // The transfer's thread, given up while still starting, may create the
  // partial file after the end; it removes it itself.
  for (int i = 0; i < 500 && FileExists(target + L".tdl"); ++i) Sleep(10);
  EXPECT_FALSE(FileExists(target + L".tdl"));
}

class CheckUpdateTest : public ::testing::Test {
 protected:
  // server is declared before service, so Base() is ready when the service variable is set here;
  // work comes first so updatePath can be built inside it.
  CheckUpdateTest() : service(L"ZEMORA_UPDATE_SERVICE", server.Base()) {
    run.options[L"channel"] = L"abc";
    run.updatePath = work / L"installed\\";
    MakeFolders(run.updatePath);
  }
  // Routes match on the path alone, so this reply serves the query whatever its query string.
  void Offer(const std::string& reply) { server.Route("/v2/update/ostrel", {200, reply}); }
  std::string FullReply(const std::string& url, const std::wstring& md5) {
    return "<update><updatable>true</updatable><url>" + url + "</url><md5>" + Narrow(md5) +
           "</md5><version_code>200</version_code></update>";
  }
  // The expected query line; the channel option's value comes last, empty when the option is
  // absent.
  std::string Query(const std::string& channel) {
    return "/v2/update/ostrel?versionCode=186&versionName=general&channel=" + channel;
  }

  WorkFolderWithLog work;
  LoopbackServer server;
  ScopedEnvironment service;
  FakeRunContext run;
};

TEST_F(CheckUpdateTest, AFullPackageIsFetchedWithProgressAndVerified) {
  std::string body = Pattern(2 * 1024 * 1024 + 3);
  server.Route("/files/pkg.exe", {200, body});
  // The package url has a query with a slash, yet the file is saved under the path's name,
  // pkg.exe, in the work folder's Update folder.
  std::string url = Narrow(server.Url("/files/pkg.exe?t=a/b"));
  Offer(FullReply(url, Md5Of(body)));
  CDownloader agent(run);
  EXPECT_EQ(agent.CheckUpdate(), 0);
  EXPECT_EQ(agent.AppFile(), work / L"Update\\pkg.exe");
  EXPECT_EQ(ReadFileBytes(agent.AppFile()), body);
  EXPECT_EQ(agent.Info().useFullPackage, 1);
  EXPECT_EQ(agent.Info().versionCode, 200);
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{Query("abc"), "/files/pkg.exe?t=a/b"}));

  // Notes run {2003, 0}, then 2009 notes whose second value rises from 0 to 100, then {2010, 1}
  // last.
  ASSERT_GE(run.notes.size(), 4u);
  EXPECT_EQ(run.notes.front(), (std::pair<int32_t, int32_t>{2003, 0}));
  EXPECT_EQ(run.notes[1], (std::pair<int32_t, int32_t>{2009, 0}));
  EXPECT_EQ(run.notes[run.notes.size() - 2], (std::pair<int32_t, int32_t>{2009, 100}));
  EXPECT_EQ(run.notes.back(), (std::pair<int32_t, int32_t>{2010, 1}));
  // Indices 2 up to the one before last must all be 2009, each second value at least the one
  // before.
  for (size_t i = 2; i + 1 < run.notes.size(); ++i) {
    EXPECT_EQ(run.notes[i].first, 2009);
    EXPECT_LE(run.notes[i - 1].second, run.notes[i].second);
  }
  // The held update info text is the server's reply unchanged.
  EXPECT_EQ(agent.UpdateInfoText(), FullReply(url, Md5Of(body)));
}

// Transport failures return 3 and unusable replies 4; either way exactly the notes {2003, 0} and
// {2006, 0} are sent.
TEST_F(CheckUpdateTest, QueryFailuresAndUnusableReplies) {
  struct {
    const char* name;
    LoopbackRoute reply;
    int result;
  } cases[] = {
      {"server error", {500, "<update/>"}, 3},
      {"not found", {404, ""}, 3},
      {"reply cut short", LoopbackRoute{200, "<update><updatable>false</updatable></update>", 5}, 3},
      {"no root element", {200, "garbage"}, 4},
      {"updatable without url", {200, "<u><updatable>true</updatable></u>"}, 4},
  };
  // The 5-byte cut reply counts as a query failure, 3, not as an unusable reply.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Route("/v2/update/ostrel", c.reply);
    run.notes.clear();
    CDownloader agent(run);
    EXPECT_EQ(agent.CheckUpdate(), c.result);
    EXPECT_EQ(run.notes, (Notes{{2003, 0}, {2006, 0}}));
  }
  // Overrides the fixture's service variable with a closed port for one last case.
  ScopedEnvironment nowhere(L"ZEMORA_UPDATE_SERVICE",
                            L"http://127.0.0.1:" + std::to_wstring(ClosedLoopbackPort()));
  run.notes.clear();
  CDownloader agent(run);
  EXPECT_EQ(agent.CheckUpdate(), 3);
  EXPECT_EQ(run.notes, (Notes{{2003, 0}, {2006, 0}}));
}

TEST_F(CheckUpdateTest, WithoutAChannelTheQueryEndsWithAnEmptyOne) {
  run.options.erase(L"channel");
  Offer("<update><updatable>false</updatable></update>");
  CDownloader agent(run);
  EXPECT_EQ(agent.CheckUpdate(), 0);
  EXPECT_EQ(server.Requests(), std::vector<std::string>{Query("")});
  EXPECT_EQ(run.notes, (Notes{{2003, 0}}));
}

// Both a wrong MD5 and a half transfer give 6, an empty AppFile and a last note of {2010, 0}; only
// the wrong MD5 leaves the downloaded file behind.
TEST_F(CheckUpdateTest, AWrongMd5OrACutTransferFailsTheDownload) {
  std::string body = Pattern(1024 * 1024);
  server.Route("/files/good.exe", {200, body});
  server.Route("/files/cut.exe", LoopbackRoute{200, body, body.size() / 2});
  struct {
    const char* path;
    std::wstring md5;
    bool fileLeft;
  } cases[] = {{"/files/good.exe", L"0123456789abcdef0123456789abcdef", true},
               {"/files/cut.exe", Md5Of(body), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::wstring url = server.Url(c.path);
    Offer(FullReply(Narrow(url), c.md5));
    run.notes.clear();
    CDownloader agent(run);
    EXPECT_EQ(agent.CheckUpdate(), 6);
    EXPECT_EQ(run.notes.back(), (std::pair<int32_t, int32_t>{2010, 0}));
    EXPECT_EQ(agent.AppFile(), L"");
    // The saved name comes from the url, so the check looks for that name in the Update folder.
    std::wstring name = CDownloader::GetFileNameFromUrl(url);
    EXPECT_EQ(FileExists(work / (L"Update\\" + name)), c.fileLeft);
  }
}

// a.dll's installed MD5 matches the increment's checksum entry, so the increment is fetched
// instead of a full package.
TEST_F(CheckUpdateTest, MatchingInstalledFilesFetchTheIncrement) {
  WriteFileBytes(run.updatePath + L"a.dll", "installed");
  std::wstring installedMd5 = CMD5Checksum::GetMD5(run.updatePath + L"a.dll");
  std::string increment = Pattern(5000);
  server.Route("/inc.bin", {200, increment});
  std::wstring incUrl = server.Url("/inc.bin");
  std::wstring incMd5 = Md5Of(increment);
  Offer("<update><increment><version_code>190</version_code><url>" + Narrow(incUrl) +
        "</url><md5>" + Narrow(incMd5) + "</md5><checksum><f path=\"a.dll\" checksum=\"" +
        Narrow(installedMd5) + "\"/></checksum></increment></update>");
  CDownloader agent(run);
  EXPECT_EQ(agent.CheckUpdate(), 0);
  EXPECT_EQ(agent.Info().useFullPackage, 0);
  EXPECT_EQ(agent.AppFile(), work / L"Update\\inc.bin");
  EXPECT_EQ(ReadFileBytes(agent.AppFile()), increment);
}

}  // namespace
