// The whole update check against a loopback update service in this process:
// the query, the reply and the download of the offered package.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "fake_run_context.h"
#include "log_capture.h"
#include "loopback_server.h"
#include "shared/global_api.h"
#include "support/run_program.h"
#include "transfer_helpers.h"
#include "update/downloader.h"

namespace zemora {

namespace {

class CheckUpdateTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so server exists before service reads server.Base().
  // That sets ZEMORA_UPDATE_SERVICE for as long as the fixture lives.
  CheckUpdateTest() : service(L"ZEMORA_UPDATE_SERVICE", server.Base()) {
    run.options[L"channel"] = L"abc";
    run.updatePath = work / L"installed\\";
    MakeFolders(run.updatePath);
  }
  void Offer(const std::string& reply) { server.Route("/v2/update/ostrel", {200, reply}); }
  // A minimal full-package reply with version_code 200; the md5 is written into the XML as given.
  std::string FullReply(const std::string& url, const std::wstring& md5) {
    return "<update><updatable>true</updatable><url>" + url + "</url><md5>" + Narrow(md5) +
           "</md5><version_code>200</version_code></update>";
  }
  // The query always carries versionCode=186 and versionName=general; only the channel varies.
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
  std::string url = Narrow(server.Url("/files/pkg.exe?t=a/b"));
  Offer(FullReply(url, Md5Of(body)));
  CDownloader agent(run);
  EXPECT_EQ(agent.CheckUpdate(), 0);
  // The local name comes from the URL's last path part without its query: "pkg.exe?t=a/b" gives
  // "pkg.exe" under work\Update\.
  EXPECT_EQ(agent.AppFile(), work / L"Update\\pkg.exe");
  EXPECT_EQ(ReadFileBytes(agent.AppFile()), body);
  EXPECT_EQ(agent.Info().useFullPackage, 1);
  EXPECT_EQ(agent.Info().versionCode, 200);
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{Query("abc"), "/files/pkg.exe?t=a/b"}));

  // Notes run 2003, then 2009 progress rising from 0 to 100, then 2010 with 1 for a good download.
  ASSERT_GE(run.notes.size(), 4u);
  EXPECT_EQ(run.notes.front(), (std::pair<int32_t, int32_t>{2003, 0}));
  EXPECT_EQ(run.notes[1], (std::pair<int32_t, int32_t>{2009, 0}));
  EXPECT_EQ(run.notes[run.notes.size() - 2], (std::pair<int32_t, int32_t>{2009, 100}));
  EXPECT_EQ(run.notes.back(), (std::pair<int32_t, int32_t>{2010, 1}));
  for (size_t i = 2; i + 1 < run.notes.size(); ++i) {
    EXPECT_EQ(run.notes[i].first, 2009);
    EXPECT_LE(run.notes[i - 1].second, run.notes[i].second);
  }
  // The reply text is kept exactly as received.
  EXPECT_EQ(agent.UpdateInfoText(), FullReply(url, Md5Of(body)));
}

// Nothing is fetched that could not be installed; the run still learns of
// the offer, so that its report reaches the vendor.
TEST_F(CheckUpdateTest, AnOfferForAnUnwritableInstallFolderIsNotFetched) {
  server.Route("/files/pkg.exe", {200, "package"});
  Offer(FullReply(Narrow(server.Url("/files/pkg.exe")), Md5Of("package")));
  run.installFolderWritable = false;
  CDownloader agent(run);
  // Result 30 with the offer still reported as available, and no request for the package.
  EXPECT_EQ(agent.CheckUpdate(), 30);
  EXPECT_TRUE(agent.AppAvailable());
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{Query("abc")}));
  EXPECT_EQ(run.notes, (Notes{{2003, 0}, {2010, 0}}));
  EXPECT_FALSE(FileExists(work / L"Update\\pkg.exe"));
}

TEST_F(CheckUpdateTest, QueryFailuresAndUnusableReplies) {
  struct {
    const char* name;
    LoopbackRoute reply;
    int result;
  } cases[] = {
      {"server error", {500, "<update/>"}, 3},
      {"not found", {404, ""}, 3},
      {"reply cut short", LoopbackRoute{200, "<update><updatable>false</updatable></update>", 5},
       3},
      {"no root element", {200, "garbage"}, 4},
      {"updatable without url", {200, "<u><updatable>true</updatable></u>"}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Route("/v2/update/ostrel", c.reply);
    run.notes.clear();
    CDownloader agent(run);
    EXPECT_EQ(agent.CheckUpdate(), c.result);
    // Every failure here gives the same notes: 2003, then 2006.
    EXPECT_EQ(run.notes, (Notes{{2003, 0}, {2006, 0}}));
  }
  // This nested override points the service at a closed port; it is undone before the fixture's
  // own setting.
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
  // With no channel option, the query ends with "channel=" and nothing after it.
  EXPECT_EQ(server.Requests(), std::vector<std::string>{Query("")});
  EXPECT_EQ(run.notes, (Notes{{2003, 0}}));
}

TEST_F(CheckUpdateTest, AWrongMd5OrACutTransferFailsTheDownload) {
  // Cut at the same place each time, the retries make no headway.
  ScopedEnvironment quickRetries(L"ZEMORA_DOWNLOAD_BACKOFF_MS", L"10");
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
    std::wstring name = CDownloader::GetFileNameFromUrl(url);
    EXPECT_EQ(FileExists(work / (L"Update\\" + name)), c.fileLeft);
  }
}

TEST_F(CheckUpdateTest, MatchingInstalledFilesFetchTheIncrement) {
  WriteFileBytes(run.updatePath + L"a.dll", "installed");
  // The md5 is taken from the real installed file, so the reply's checksum for a.dll matches and
  // the increment is chosen over a full package.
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

}  // namespace zemora
