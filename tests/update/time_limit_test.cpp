// The time limits of the HTTP GET and the downloader, against a loopback
// server that trickles.
#include <gtest/gtest.h>
#include <windows.h>
#include <wininet.h>

#include <string>
#include <vector>

#include "loopback_server.h"
#include "shared/global_api.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "transfer_helpers.h"

namespace zemora {

namespace {

// Small limits keep the test short: fewer than 1000 bytes in any second, or
// a query still running after 2 seconds, fails.
class TimeLimitTest : public ::testing::Test {
 protected:
  TimeLimitTest()
      : bytes(L"ZEMORA_LOW_SPEED_BYTES", L"1000"),
        seconds(L"ZEMORA_LOW_SPEED_SECONDS", L"1"),
        deadline(L"ZEMORA_QUERY_DEADLINE_SECONDS", L"2") {}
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
    DWORD took = GetTickCount() - start;
    EXPECT_NE(result, 0);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    EXPECT_EQ(body, "");
    EXPECT_GE(took, c.atLeastMs);
    EXPECT_LE(took, c.atMostMs);
  }
}

TEST_F(TimeLimitTest, ATricklingDownloadFailsWithinTheSpeedLimit) {
  ScopedEnvironment noRetries(L"ZEMORA_DOWNLOAD_RETRIES", L"0");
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
  EXPECT_EQ(recorder.messages.back().total, static_cast<uint32_t>(ERROR_INTERNET_TIMEOUT));
  EXPECT_GE(took, 1000u);
  EXPECT_LE(took, 3000u);
  EXPECT_FALSE(FileExists(target));
  // The transfer's thread, given up while still starting, may create the
  // partial file after the end; it removes it itself.
  for (int i = 0; i < 500 && FileExists(target + L".tdl"); ++i) Sleep(10);
  EXPECT_FALSE(FileExists(target + L".tdl"));
}

}  // namespace

}  // namespace zemora
