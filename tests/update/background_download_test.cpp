// The background downloader against a loopback server in this process:
// every start ends in exactly one end message, and the target is replaced
// only by a whole file.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "loopback_server.h"
#include "shared/global_api.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "transfer_helpers.h"

namespace zemora {

namespace {

// Each test gets its own temporary folder, loopback server and downloader, with the recorder
// watching the downloader before any start.
class DownloaderTest : public ::testing::Test {
 protected:
  DownloaderTest() {
    downloader.AddObserver(&recorder);
    target = temp / L"pkg.bin";
  }
  // Results are read only from the recorder's messages, so each Fetch is followed by WaitForEnds.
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
  // The size, 3 MB plus 7 bytes, is not a whole number of any power-of-two chunk, so the last
  // partial piece must also arrive.
  std::string body = Pattern(3 * 1024 * 1024 + 7);
  server.Route("/pkg.bin", LoopbackRoute{200, body});
  // The slash in the query must reach the server unchanged.
  Fetch(server.Url("/pkg.bin?x=1/2"));
  recorder.WaitForEnds();
  // Codes seen in these tests: 6 is progress, 9 a finished transfer, 10 a failure and 11 a cancel.
  EXPECT_EQ(recorder.EndCodes(), std::vector<int32_t>{9});
  EXPECT_EQ(ReadFileBytes(target), body);
  // The transfer goes to target plus ".tdl" and is renamed only when whole, so no ".tdl" may be
  // left.
  EXPECT_FALSE(FileExists(target + L".tdl"));
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"/pkg.bin?x=1/2"});

  std::vector<PumpMessage> progress;
  for (const PumpMessage& m : recorder.messages) {
    if (m.code == 6) progress.push_back(m);
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().total, body.size());
  EXPECT_EQ(progress.back().done, body.size());
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1].done, progress[i].done);
  EXPECT_EQ(recorder.messages.back().code, 9);  // nothing after the end
}

TEST_F(DownloaderTest, EveryFailureEndsWithExactlyOneFailedMessage) {
  // A 1-second stall limit and 10 ms backoff keep the stalled and retried cases short.
  ScopedEnvironment stall(L"ZEMORA_DOWNLOAD_STALL_SECONDS", L"1");
  // Failures that may pass are tried again, without headway here.
  ScopedEnvironment quickRetries(L"ZEMORA_DOWNLOAD_BACKOFF_MS", L"10");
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
  // Covers HTTP errors, a cut body, a stall, a redirect to ftp, a closed port, an empty URL, an
  // unparsable URL and a file URL; each must end with exactly one code 10.
  for (const std::wstring& url :
       {server.Url("/missing"), server.Url("/error"), server.Url("/cut"), server.Url("/stalled"),
        server.Url("/to-ftp"), closed, std::wstring(), std::wstring(L"::not a url"),
        std::wstring(L"file:///c:/x")}) {
    SCOPED_TRACE(Narrow(url));
    recorder.messages.clear();
    // The target is rewritten with "old" each round, so any partial replacement would show.
    WriteFileBytes(target, "old");
    Fetch(url);
    recorder.WaitForEnds();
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
  // An empty target path must still produce one end message, and it is a failure.
  downloader.SetDownloadInfo(server.Url("/pkg.bin"), L"", eDownloadData_Package);
  downloader.Start(1, 0, 0);
  recorder.WaitForEnds();
  EXPECT_EQ(recorder.EndCodes(), std::vector<int32_t>{10});
}

TEST_F(DownloaderTest, CancelEndsARunningTransferWithCancelled) {
  LoopbackRoute slow{200, Pattern(4 * 1024 * 1024)};
  slow.chunk = 32 * 1024;
  slow.delayPerChunkMs = 20;
  server.Route("/slow", slow);
  Fetch(server.Url("/slow"));
  DWORD start = GetTickCount();
  // Pumps MsgPumpManager by hand while waiting for two messages, at most 30 s, so the transfer is
  // known to be running before Cancel.
  while (recorder.messages.size() < 2 && GetTickCount() - start < 30000) {
    Sleep(10);
    MsgPumpManager::Instance().DoProccess();
  }
  downloader.Cancel();
  recorder.WaitForEnds();
  EXPECT_EQ(recorder.EndCodes(), std::vector<int32_t>{11});
  // A cancel leaves neither the target nor its ".tdl" file.
  EXPECT_FALSE(FileExists(target));
  EXPECT_FALSE(FileExists(target + L".tdl"));
}

TEST_F(DownloaderTest, AStartWhileRunningIsRefusedWithItsOwnEnd) {
  LoopbackRoute slow{200, Pattern(256 * 1024)};
  slow.chunk = 32 * 1024;
  slow.delayPerChunkMs = 50;
  server.Route("/slow", slow);
  std::string body = slow.body;
  Fetch(server.Url("/slow"));
  Fetch(server.Url("/slow"));
  recorder.WaitForEnds(2);
  // The refused second start ends first with 10, and the first transfer still finishes with 9 and
  // writes the whole body.
  EXPECT_EQ(recorder.EndCodes(), (std::vector<int32_t>{10, 9}));
  EXPECT_EQ(ReadFileBytes(target), body);
  // Once ended, the same downloader starts again.
  recorder.messages.clear();
  Fetch(server.Url("/slow"));
  recorder.WaitForEnds();
  EXPECT_EQ(recorder.EndCodes(), std::vector<int32_t>{9});
}

}  // namespace

}  // namespace zemora
