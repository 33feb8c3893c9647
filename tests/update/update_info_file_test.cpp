// Update.xml: saved byte for byte, read back whole.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "fake_run_context.h"
#include "log_capture.h"
#include "update/downloader.h"
#include "update/update_info_file.h"

namespace zemora {

namespace {

using Messages = std::vector<std::string>;

// work is built before run and agent, so Messages() sees everything the agent logs.
class UpdateInfoFileTest : public ::testing::Test {
 protected:
  WorkFolderWithLog work;
  FakeRunContext run;
  CDownloader agent{run};
};

// The length given to the string keeps the NUL and every byte after it, so the write and read must
// do no text conversion.
TEST_F(UpdateInfoFileTest, WritesTheReplyByteForByteAndReadsItBack) {
  // A byte-order mark, CR LF, a NUL and bytes that are not UTF-8 all survive.
  std::string reply("\xEF\xBB\xBF<u>\r\n\x00\xFF\xFE</u>", 16);
  std::wstring path = work / L"Update.xml";
  WriteFileBytes(path, std::string(100, 'x'));  // a longer old file is replaced
  // WriteUpdateInfoText returns 1 on success, 0 on failure, and a success logs nothing.
  EXPECT_EQ(WriteUpdateInfoText(path, reply), 1);
  EXPECT_EQ(ReadFileBytes(path), reply);
  EXPECT_EQ(ReadUpdateInfoText(path), reply);
  EXPECT_TRUE(work.Messages().empty());
}

TEST_F(UpdateInfoFileTest, EmptyTextWritesNothing) {
  std::wstring path = work / L"Update.xml";
  // With no reply text held, nothing is created and the call returns 0 with one log line.
  EXPECT_EQ(agent.WriteUpdateInfoFile(path), 0);
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(work.Messages(), Messages{"no update info"});
}

TEST_F(UpdateInfoFileTest, FailuresAreLoggedWithTheSystemError) {
  std::wstring intoMissingFolder = work / L"missing\\Update.xml";
  EXPECT_EQ(WriteUpdateInfoText(intoMissingFolder, "<u/>"), 0);
  EXPECT_EQ(ReadUpdateInfoText(work / L"absent.xml"), "");
  // Widening byte by byte matches only an ASCII work path, which ends in a separator.
  std::string narrowWork(work.path().begin(), work.path().end());
  // Each log names the path and the Win32 error: 3 is ERROR_PATH_NOT_FOUND for the missing folder,
  // 2 ERROR_FILE_NOT_FOUND for the absent file.
  EXPECT_EQ(work.Messages(),
            (Messages{"create " + narrowWork + "missing\\Update.xml failed: 3",
                      "cannot open " + narrowWork + "absent.xml: 2"}));
}

TEST_F(UpdateInfoFileTest, AnEmptyFileReadsAsEmpty) {
  WriteFileBytes(work / L"empty.xml", "");
  EXPECT_EQ(agent.ReadUpdateInfoFile(work / L"empty.xml"), "");
}

TEST_F(UpdateInfoFileTest, AReaderMayShareTheFile) {
  std::wstring path = work / L"shared.xml";
  WriteFileBytes(path, "<u/>");
  // The open handle shares only reading, so the read succeeds only if it asks for read access
  // alone and allows read sharing.
  HANDLE other = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(agent.ReadUpdateInfoFile(path), "<u/>");
  CloseHandle(other);
}

// The relaunched updater reads the saved reply from the work folder and
// never asks the service.
TEST_F(UpdateInfoFileTest, CheckUpdateReadsTheSavedReplyWhenGiven) {
  MakeFolders(work / L"Update\\");
  WriteFileBytes(work / L"Update\\Saved.xml",
                 "<u><updatable>false</updatable><increment><version_code>1</version_code>"
                 "</increment></u>");
  // The option names a file in the work folder's Update folder, read instead of querying the
  // service.
  run.options[L"update_info"] = L"Saved.xml";
  run.updateInfoGiven = true;
  EXPECT_EQ(agent.CheckUpdate(), 0);
  EXPECT_TRUE(run.notes.empty());
  EXPECT_TRUE(agent.UpdateInfoText().empty());
  // Nothing was fetched, so the held text is empty and writing it again returns 0.
  EXPECT_EQ(agent.WriteUpdateInfoFile(work / L"again.xml"), 0);
}

TEST_F(UpdateInfoFileTest, AMissingSavedReplyIsUnusable) {
  run.options[L"update_info"] = L"Nothing.xml";
  // A missing saved file gives 4, one {2006, 0} note, and two log lines: the open failure, then
  // the parse failure.
  EXPECT_EQ(agent.CheckUpdate(), 4);
  EXPECT_EQ(run.notes, (Notes{{2006, 0}}));
  Messages logged = work.Messages();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].rfind("cannot open ", 0), 0u);
  EXPECT_EQ(logged[1], "no root element found in update info");
}

}  // namespace

}  // namespace zemora
