/*
 * InstallPackage decides how a downloaded package is installed. It refuses when the install folder
 * or the package file is missing, passes a package to the incremental callback unless its first
 * four bytes mark a program, and runs a program package as a silent full installer, turning its
 * exit code into a result. The fixture creates a temporary install folder, sends the log to
 * Update.log in the temporary folder, and points the fake installer's record at installer.log
 * through an environment variable. It also answers every incremental call with 42 and records the
 * path it was given.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "base/text.h"
#include "install/install_dispatch.h"
#include "log/log.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace zemora {

namespace {

class InstallDispatchTest : public ::testing::Test {
 protected:
  // Update.log is written empty before OpenLog, so LogText can read it even when nothing was
  // logged.
  InstallDispatchTest()
      : info(temp / L"install\\", L""),
        installerLog(L"ZEMORA_FAKE_INSTALLER_LOG", temp / L"installer.log") {
    MakeFolders(info.installDir);
    WriteFileBytes(temp / L"Update.log", "");
    OpenLog(temp.path());
  }
  // CloseLog runs in the destructor body, before any member is destroyed, so the log is closed
  // before temp goes away.
  ~InstallDispatchTest() override { CloseLog(); }

  // The callback answers 42, so a result of 42 shows that the incremental path was taken.
  int Install(const std::wstring& path) {
    return InstallPackage(path, info, [this](const std::wstring& p, const InstallInfo&) {
      incrementalPaths.push_back(p);
      return 42;
    });
  }
  std::string LogText() { return ReadFileBytes(temp / L"Update.log"); }
  // Places the fake installer (a real program, so it starts with 4D 5A 90 00).
  std::wstring PlaceInstaller(const std::wstring& relative) {
    std::wstring target = temp / relative;
    // Keeps everything up to and including the last backslash, which creates the installer's
    // parent folder.
    MakeFolders(target.substr(0, target.rfind(L'\\') + 1));
    CopyFileW((ProgramFolder() + L"fake_installer.exe").c_str(), target.c_str(), FALSE);
    return target;
  }

  TempFolder temp;
  InstallInfo info;
  ScopedEnvironment installerLog;
  std::vector<std::wstring> incrementalPaths;
};

// An empty or absent install folder gives 9, and a missing package gives 7; neither case reaches
// the callback.
TEST_F(InstallDispatchTest, RefusesWithoutInstallFolderOrPackage) {
  std::wstring package = temp / L"pkg.bin";
  WriteFileBytes(package, "zzd.");
  InstallInfo none(L"", L"");
  EXPECT_EQ(InstallPackage(package, none, nullptr), 9);
  InstallInfo gone(temp / L"gone\\", L"");
  EXPECT_EQ(InstallPackage(package, gone, nullptr), 9);
  EXPECT_EQ(Install(temp / L"absent.bin"), 7);
  std::string log = LogText();
  EXPECT_NE(log.find("] Zemora install path not found\r\n"), std::string::npos);
  EXPECT_NE(log.find("] update package " + WideToUtf8(temp / L"absent.bin") + " not found"),
            std::string::npos);
  EXPECT_TRUE(incrementalPaths.empty());
}

// Only the exact program start 4D 5A 90 00 counts as a full installer. A short "MZ" (padded with
// zeros), a wrong fourth byte or a wrong first byte all go the incremental way, while a one-byte
// file gives 13 and logs its size.
TEST_F(InstallDispatchTest, TellsPackageKindsApartByTheirFirstFourBytes) {
  struct Case {
    std::string bytes;
    int expected;
    bool incremental;
  } cases[] = {
      {"M", 13, false},
      {"MZ", 42, true},                      // reads as 4D 5A 00 00
      {std::string("MZ\x90\x01", 4), 42, true},
      {std::string("NZ\x90\x00", 4), 42, true},
      {std::string("zzd.\x02\x00", 6), 42, true},
  };
  for (const auto& c : cases) {
    incrementalPaths.clear();
    std::wstring package = temp / L"pkg.bin";
    WriteFileBytes(package, c.bytes);
    // The byte count is printed on failure because the bytes themselves may not be printable.
    EXPECT_EQ(Install(package), c.expected) << c.bytes.size();
    EXPECT_EQ(incrementalPaths.size(), c.incremental ? 1u : 0u);
  }
  EXPECT_NE(LogText().find("] engine file size less than 2: 1\r\n"), std::string::npos);
}

// Exit code 0 gives 0, and any other code, 3010 included, gives 11. Each run must record the
// quoted path, which contains spaces, followed by the silent switches.
TEST_F(InstallDispatchTest, RunsAFullInstallerSilentlyWithItsPathQuoted) {
  struct Case {
    const wchar_t* exitCode;
    int expected;
  } cases[] = {{L"0", 0}, {L"3010", 11}, {L"1", 11}};
  std::wstring package = PlaceInstaller(L"with space\\pkg setup.exe");
  for (const auto& c : cases) {
    // The record is removed before every case, so a line left by the previous case cannot pass the
    // check.
    DeleteFileW((temp / L"installer.log").c_str());
    ScopedEnvironment exitCode(L"ZEMORA_FAKE_INSTALLER_EXIT", c.exitCode);
    EXPECT_EQ(Install(package), c.expected);
    EXPECT_EQ(ReadFileBytes(temp / L"installer.log"),
              "\"" + WideToUtf8(package) + "\" /silent ##silence=1&runwhensilent=0\n");
    EXPECT_NE(
        LogText().find("] zemora install package run return: " + WideToUtf8(c.exitCode) + "\r\n"),
        std::string::npos);
  }
  EXPECT_TRUE(incrementalPaths.empty());
}

TEST_F(InstallDispatchTest, AnInstallerThatCannotStartFails) {
  // A program header on a file that is no program.
  std::wstring package = temp / L"broken.exe";
  // The program header sends the file to the installer path, but it cannot be started, so the
  // result is 11 and the failure is logged.
  WriteFileBytes(package, std::string("MZ\x90\x00garbage", 11));
  EXPECT_EQ(Install(package), 11);
  EXPECT_NE(LogText().find("] run install package failed: "), std::string::npos);
}

}  // namespace

}  // namespace zemora
