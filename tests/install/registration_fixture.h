// A test fixture for the registration: saves and restores every key it may
// change, points the desktop and the Start menu's programs folder at private
// folders, initialises COM and opens a private log.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <string>

#include "install/install_info.h"
#include "log/log.h"
#include "registry_fixture.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace zemora {

namespace registration_test {

const wchar_t kProductKey[] = L"Software\\Varnholt\\Zemora";
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zemora";
const wchar_t kUserExtensionKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.apk";
const wchar_t kShellFoldersKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
// A name with non-ASCII characters, so the shortcut code must handle wide paths.
const wchar_t kShortcutName[] = L"\u7CBE\u54C1ROM.url";
const wchar_t kInstallDir[] = L"C:\\Apps\\Zemora\\";
const wchar_t kVersion[] = L"3.0.1.5";
// The desktop shortcut's expected address: the site romSite puts in the environment, followed by a
// desktop reference.
const wchar_t kShortcutUrl[] = L"http://roms.test/?ref=desktop";
// A stale shortcut with a different address, so a rewrite of its URL is visible.
const char kOldShortcut[] =
    "[InternetShortcut]\r\nURL=http://old.example/\r\nIconFile=C:\\old\\tovask.ico\r\n"
    "IconIndex=0\r\n";

class RegistrationFixture : public ::testing::Test {
 protected:
  // The saved-key members are constructed before SetUp runs. They therefore capture the registry
  // before these deletions and restore it when destroyed after TearDown.
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    DeleteRegistryTree(HKEY_CLASSES_ROOT, L".apk");
    DeleteRegistryTree(HKEY_CLASSES_ROOT, L"ZemoraApkTool");
    DeleteRegistryTree(HKEY_CURRENT_USER, kUserExtensionKey);
    // The shell folder values point at the temporary folders, dropping the trailing backslash
    // their paths end with.
    ASSERT_TRUE(SetRegistryValue(HKEY_CURRENT_USER, kShellFoldersKey, L"Desktop", REG_SZ,
                                 TextBytes(WithoutBackslash(desktop.path()))));
    ASSERT_TRUE(SetRegistryValue(HKEY_CURRENT_USER, kShellFoldersKey, L"Programs", REG_SZ,
                                 TextBytes(WithoutBackslash(programs.path()))));
    WriteFileBytes(logFolder / L"Update.log", "");
    OpenLog(logFolder.path());
  }
  void TearDown() override {
    CloseLog();
    CoUninitialize();
  }

  // Closes the log so its file can be read whole; call it after the code under test has run.
  std::string Messages() {
    CloseLog();
    return LogMessages(logFolder / L"Update.log");
  }
  std::wstring DesktopShortcut() const { return desktop / kShortcutName; }
  std::wstring ProgramsShortcut() const {
    return programs.path() + L"Zemorakit\\" + kShortcutName;
  }
  // Drops the last character, so the folder must be non-empty and end in a backslash, as
  // TempFolder paths do here.
  static std::wstring WithoutBackslash(std::wstring folder) {
    folder.pop_back();
    return folder;
  }

  // Built from fixed folders rather than the registry, so the program path the tests expect is
  // kInstallDir plus the version folder.
  InstallInfo info{kInstallDir, L"C:\\ProgramData\\Zemora\\Engine\\"};

 private:
  SavedRegistryKey savedUserProduct{HKEY_CURRENT_USER, L"Software\\Varnholt"};
  SavedRegistryKey savedMachineProduct{HKEY_LOCAL_MACHINE, L"Software\\Varnholt"};
  SavedRegistryKey savedUninstall{HKEY_LOCAL_MACHINE, kUninstallKey};
  SavedRegistryKey savedApk{HKEY_CLASSES_ROOT, L".apk"};
  SavedRegistryKey savedProgram{HKEY_CLASSES_ROOT, L"ZemoraApkTool"};
  SavedRegistryKey savedUserExtensions{
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts"};
  SavedRegistryKey savedShellFolders{HKEY_CURRENT_USER, kShellFoldersKey};
  // The shell keeps the folders it resolved here.
  SavedRegistryKey savedResolvedFolders{
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"};
  // Sets the environment variable for the fixture's life; the expected shortcut address starts
  // with this site.
  ScopedEnvironment romSite{L"ZEMORA_ROM_SITE", L"http://roms.test"};

 protected:
  TempFolder desktop;
  TempFolder programs;
  TempFolder logFolder;
};

// A value of an Internet-shortcut file, which is INI text.
inline std::wstring ShortcutValue(const std::wstring& path, const wchar_t* name) {
  // A missing file, section or name returns "<absent>", which the tests compare against. Values
  // longer than the buffer are cut.
  wchar_t buffer[1024] = {};
  GetPrivateProfileStringW(L"InternetShortcut", name, L"<absent>", buffer, 1024, path.c_str());
  return buffer;
}

}  // namespace registration_test

}  // namespace zemora
