/*
 * Tests RegisterInstallation and WriteRegistryString on top of RegistrationFixture.
 * RegisterInstallation writes the version under both product keys and the uninstall entry, takes
 * the .apk association only where no other program holds it, and refreshes the desktop shortcut.
 * Every checked case here sees it return 1. Association reads the six association values back so
 * that one comparison checks them all, and Messages checks what was logged. Each loop first resets
 * the keys it depends on, so cases do not see each other's writes.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "install/registration.h"
#include "registration_fixture.h"

namespace zemora {

namespace registration_test {
namespace {

const std::wstring kProgramPath = L"C:\\Apps\\Zemora\\3.0.1.5\\ApkTool.exe";

// Takes a byte count rather than a text, so a test can store a value without its terminator or
// with an odd size. For example, 16 bytes of "OtherApp" stop before the null, and 17 bytes end in
// half of a character.
std::string RawBytes(const wchar_t* text, size_t bytes) {
  return std::string(reinterpret_cast<const char*>(text), bytes);
}

// What the association keys hold afterwards, in step order.
struct Association {
  std::wstring icon;
  std::wstring command;
  std::wstring apkDefault;
  std::wstring userProgid;
  std::wstring openWith;
  std::wstring userChoice;

  // Missing values read back as "<absent>", which the failure cases compare against.
  static Association Read() {
    return {ReadRegistryText(HKEY_CLASSES_ROOT, L"ZemoraApkTool\\DefaultIcon", nullptr),
            ReadRegistryText(HKEY_CLASSES_ROOT, L"ZemoraApkTool\\shell\\open\\command", nullptr),
            ReadRegistryText(HKEY_CLASSES_ROOT, L".apk", nullptr),
            ReadRegistryText(HKEY_CURRENT_USER, kUserExtensionKey, L"Progid"),
            ReadRegistryText(HKEY_CURRENT_USER, std::wstring(kUserExtensionKey) +
                             L"\\OpenWithProgids", L"ZemoraApkTool"),
            ReadRegistryText(HKEY_CURRENT_USER, std::wstring(kUserExtensionKey) + L"\\UserChoice",
                             L"Progid")};
  }
  // The icon gets index 0 after the program, the command quotes the program and "%1", and the
  // open-with entry is an empty string.
  static Association Full() {
    return {kProgramPath + L",0",  L"\"" + kProgramPath + L"\" \"%1\"", L"ZemoraApkTool",
            L"ZemoraApkTool",      L"",                                  L"ZemoraApkTool"};
  }
};

// Compares field by field so a failure names both the field and the case.
void ExpectAssociation(const Association& actual, const Association& expected,
                       const char* what) {
  EXPECT_EQ(actual.icon, expected.icon) << what;
  EXPECT_EQ(actual.command, expected.command) << what;
  EXPECT_EQ(actual.apkDefault, expected.apkDefault) << what;
  EXPECT_EQ(actual.userProgid, expected.userProgid) << what;
  EXPECT_EQ(actual.openWith, expected.openWith) << what;
  EXPECT_EQ(actual.userChoice, expected.userChoice) << what;
}

using RegistrationTest = RegistrationFixture;

TEST_F(RegistrationTest, WritesTheVersionIntoBothProductKeysAndTheUninstallEntry) {
  EXPECT_EQ(RegisterInstallation(info, kVersion, L""), 1);
  // TextBytes counts the terminating null, as REG_SZ storage does.
  const std::string stored = TextBytes(kVersion);  // REG_SZ, size with the null
  for (const auto& place : {std::make_pair(HKEY_CURRENT_USER, kProductKey),
                            std::make_pair(HKEY_LOCAL_MACHINE, kProductKey)}) {
    RegistryValue value = ReadRegistryValue(place.first, place.second, L"Version");
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(value.bytes, stored);
  }
  RegistryValue display = ReadRegistryValue(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayVersion");
  EXPECT_EQ(display.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(display.bytes, stored);
  EXPECT_EQ(Messages(), "");
}

// The association is taken when .apk has no default value, or when its default reads exactly as
// the program ID, unless the channel is the one excluded name in any letter case. Other readable
// text, even empty text or zero bytes, leaves it alone, and so does a missing .apk key. A default
// that is not a terminated string of at most 259 characters is overwritten: a DWORD, binary data,
// 260 characters, no terminator or an odd size.
TEST_F(RegistrationTest, TakesTheAssociationOnlyWhereNoOtherProgramHoldsIt) {
  const DWORD one = 1;
  struct Case {
    const char* what;
    std::wstring channel;
    bool apkKey;
    bool defaultValue;
    DWORD type;
    std::string bytes;
    bool written;
  } cases[] = {
      {"ours", L"", true, true, REG_SZ, TextBytes(L"ZemoraApkTool"), true},
      {"ours, expandable", L"official", true, true, REG_EXPAND_SZ, TextBytes(L"ZemoraApkTool"),
       true},
      {"ours, channel Wandoujia", L"Wandoujia", true, true, REG_SZ, TextBytes(L"ZemoraApkTool"),
       false},
      {"ours, channel in small letters", L"wandoujia", true, true, REG_SZ,
       TextBytes(L"ZemoraApkTool"), false},
      {"ours, channel in capitals", L"WANDOUJIA", true, true, REG_SZ,
       TextBytes(L"ZemoraApkTool"), false},
      {"no .apk key", L"", false, false, REG_NONE, "", false},
      {"no default value", L"", true, false, REG_NONE, "", true},
      {"another program", L"", true, true, REG_SZ, TextBytes(L"OtherApp.apk"), false},
      {"another program, expandable", L"", true, true, REG_EXPAND_SZ, TextBytes(L"OtherApp"),
       false},
      {"our name in other letter case", L"", true, true, REG_SZ, TextBytes(L"zemoraapktool"),
       false},
      {"empty text", L"", true, true, REG_SZ, TextBytes(L""), false},
      {"no bytes", L"", true, true, REG_SZ, "", false},
      {"fills the buffer exactly", L"", true, true, REG_SZ,
       TextBytes(std::wstring(259, L'x')), false},
      {"longer than the buffer", L"", true, true, REG_SZ, TextBytes(std::wstring(260, L'x')),
       true},
      {"a number", L"", true, true, REG_DWORD, std::string(reinterpret_cast<const char*>(&one), 4),
       true},
      {"binary", L"", true, true, REG_BINARY, TextBytes(L"OtherApp"), true},
      {"not terminated", L"", true, true, REG_SZ, RawBytes(L"OtherApp", 16), true},
      {"odd size", L"", true, true, REG_SZ, RawBytes(L"OtherApp\0", 17), true},
  };
  for (const Case& c : cases) {
    // Each case starts without the association and without the user's extension key.
    DeleteRegistryTree(HKEY_CLASSES_ROOT, L".apk");
    DeleteRegistryTree(HKEY_CLASSES_ROOT, L"ZemoraApkTool");
    DeleteRegistryTree(HKEY_CURRENT_USER, kUserExtensionKey);
    if (c.apkKey) {
      // Content Type makes the .apk key exist whether or not a default is written.
      ASSERT_TRUE(SetRegistryValue(HKEY_CLASSES_ROOT, L".apk", L"Content Type", REG_SZ,
                                   TextBytes(L"application/vnd.android.package-archive")));
    }
    if (c.defaultValue) {
      ASSERT_TRUE(SetRegistryValue(HKEY_CLASSES_ROOT, L".apk", nullptr, c.type, c.bytes));
    }

    EXPECT_EQ(RegisterInstallation(info, kVersion, c.channel), 1);

    if (c.written) {
      ExpectAssociation(Association::Read(), Association::Full(), c.what);
    } else {
      EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"ZemoraApkTool")) << c.what;
      EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kUserExtensionKey)) << c.what;
      // When the association is skipped, .apk keeps its presence, type and bytes exactly.
      EXPECT_EQ(RegistryKeyExists(HKEY_CLASSES_ROOT, L".apk"), c.apkKey) << c.what;
      RegistryValue apkDefault = ReadRegistryValue(HKEY_CLASSES_ROOT, L".apk", nullptr);
      EXPECT_EQ(apkDefault.present, c.defaultValue) << c.what;
      EXPECT_EQ(apkDefault.type, c.type) << c.what;
      EXPECT_EQ(apkDefault.bytes, c.bytes) << c.what;
    }
    // The version is written whatever becomes of the association.
    EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, kProductKey, L"Version"), kVersion) << c.what;
  }
  EXPECT_EQ(Messages(), "");
}

// An association left by the previous version and a user choice held by another program are all
// rewritten to the new version.
TEST_F(RegistrationTest, PointsEveryAssociationStepIntoTheNewVersionFolder) {
  const std::wstring oldProgram = L"C:\\Apps\\Zemora\\3.0.1.4\\ApkTool.exe";
  ASSERT_TRUE(SetRegistryValue(HKEY_CLASSES_ROOT, L".apk", nullptr, REG_SZ,
                               TextBytes(L"ZemoraApkTool")));
  ASSERT_TRUE(SetRegistryValue(HKEY_CLASSES_ROOT, L"ZemoraApkTool\\DefaultIcon", nullptr, REG_SZ,
                               TextBytes(oldProgram + L",0")));
  ASSERT_TRUE(SetRegistryValue(HKEY_CLASSES_ROOT, L"ZemoraApkTool\\shell\\open\\command",
                               nullptr, REG_SZ,
                               TextBytes(L"\"" + oldProgram + L"\" \"%1\"")));
  ASSERT_TRUE(SetRegistryValue(HKEY_CURRENT_USER, std::wstring(kUserExtensionKey) + L"\\UserChoice",
                               L"Progid", REG_SZ, TextBytes(L"OtherApp")));

  // Only the resulting keys are checked here, not the return value.
  RegisterInstallation(info, kVersion, L"");

  ExpectAssociation(Association::Read(), Association::Full(), "rewritten");
  EXPECT_EQ(ReadRegistryText(HKEY_CLASSES_ROOT, L"ZemoraApkTool\\DefaultIcon", nullptr),
            L"C:\\Apps\\Zemora\\3.0.1.5\\ApkTool.exe,0");
  EXPECT_EQ(ReadRegistryText(HKEY_CLASSES_ROOT, L"ZemoraApkTool\\shell\\open\\command", nullptr),
            L"\"C:\\Apps\\Zemora\\3.0.1.5\\ApkTool.exe\" \"%1\"");
  // Every value is REG_SZ with its null counted, also the empty one.
  RegistryValue openWith = ReadRegistryValue(
      HKEY_CURRENT_USER, std::wstring(kUserExtensionKey) + L"\\OpenWithProgids", L"ZemoraApkTool");
  EXPECT_EQ(openWith.type, static_cast<DWORD>(REG_SZ));
  // The empty value still holds one wide null, which is two bytes.
  EXPECT_EQ(openWith.bytes, TextBytes(L""));
  EXPECT_EQ(Messages(), "");
}

// A volatile key refuses non-volatile children, so a write below it fails.
TEST_F(RegistrationTest, LogsAFailedWriteAndGoesOn) {
  const std::wstring commandKey = L"ZemoraApkTool\\shell\\open\\command";
  const Association none{L"<absent>", L"<absent>", L"<absent>",
                         L"<absent>", L"<absent>", L"<absent>"};
  Association iconOnly = none;
  iconOnly.icon = Association::Full().icon;
  Association machineWide = Association::Full();
  machineWide.openWith = L"<absent>";
  machineWide.userChoice = L"<absent>";
  // Each case makes one key volatile, so exactly one write fails. The association stops at the
  // failed step and keeps the steps before it. A volatile program ID keeps nothing, a volatile
  // shell keeps only the icon, and a volatile user extension key keeps the machine-wide values and
  // the user Progid. Versions outside the failing key, the uninstall entry and the shortcut are
  // still written.
  struct Case {
    const char* what;
    HKEY root;
    std::wstring volatileKey;
    std::string messages;
    std::wstring userVersion;
    std::wstring machineVersion;
    Association association;
  } cases[] = {
      {"user product key", HKEY_CURRENT_USER, L"Software\\Varnholt",
       "update version info in current user registry failed: 1021|", L"<absent>", kVersion,
       Association::Full()},
      {"machine product key", HKEY_LOCAL_MACHINE, L"Software\\Varnholt",
       "update version info in local machine registry failed: 1021|", kVersion, L"<absent>",
       Association::Full()},
      {"program ID", HKEY_CLASSES_ROOT, L"ZemoraApkTool",
       "cannot create registry key HKEY_CLASSES_ROOT\\ZemoraApkTool\\DefaultIcon: 1021|",
       kVersion, kVersion, none},
      {"program ID's shell", HKEY_CLASSES_ROOT, L"ZemoraApkTool\\shell",
       "cannot create registry key HKEY_CLASSES_ROOT\\ZemoraApkTool\\shell\\open\\command: 1021|",
       kVersion, kVersion, iconOnly},
      {"user's extension key", HKEY_CURRENT_USER, kUserExtensionKey,
       "cannot create registry key HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
       "CurrentVersion\\Explorer\\FileExts\\.apk\\OpenWithProgids: 1021|",
       kVersion, kVersion, machineWide},
  };
  for (const Case& c : cases) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      // Both product keys are removed so that any version read afterwards can only come from this
      // run.
      DeleteRegistryTree(root, L"Software\\Varnholt");
    }
    DeleteRegistryTree(HKEY_CLASSES_ROOT, L"ZemoraApkTool");
    DeleteRegistryTree(HKEY_CURRENT_USER, kUserExtensionKey);
    // No default value: the association is written, and .apk shows how far.
    DeleteRegistryTree(HKEY_CLASSES_ROOT, L".apk");
    ASSERT_TRUE(SetRegistryValue(HKEY_CLASSES_ROOT, L".apk", L"Content Type", REG_SZ,
                                 TextBytes(L"application/vnd.android.package-archive")));
    // The program ID key first gets an ordinary value, so the volatile key made next is its shell
    // subkey and not the program ID itself.
    if (c.volatileKey == L"ZemoraApkTool\\shell") {
      ASSERT_TRUE(SetRegistryValue(HKEY_CLASSES_ROOT, L"ZemoraApkTool", nullptr, REG_SZ,
                                   TextBytes(L"APK file")));
    }
    ASSERT_TRUE(CreateVolatileKey(c.root, c.volatileKey)) << c.what;
    // A stale shortcut shows that the shortcut step still runs after a failed write.
    WriteFileBytes(DesktopShortcut(), kOldShortcut);
    // A fresh log for each case, since Messages closed the previous one.
    WriteFileBytes(logFolder / L"Update.log", "");
    OpenLog(logFolder.path());

    EXPECT_EQ(RegisterInstallation(info, kVersion, L""), 1);

    EXPECT_EQ(Messages(), c.messages) << c.what;
    EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, kProductKey, L"Version"), c.userVersion)
        << c.what;
    EXPECT_EQ(ReadRegistryText(HKEY_LOCAL_MACHINE, kProductKey, L"Version"), c.machineVersion)
        << c.what;
    EXPECT_EQ(ReadRegistryText(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayVersion"), kVersion)
        << c.what;
    ExpectAssociation(Association::Read(), c.association, c.what);
    EXPECT_EQ(ShortcutValue(DesktopShortcut(), L"URL"), kShortcutUrl) << c.what;
  }
}

TEST_F(RegistrationTest, WriteRegistryStringReportsTheRegistryStatus) {
  const std::wstring key = L"Software\\Varnholt\\ZemoraTest";
  // The returned status is success here and the volatile-parent error below.
  EXPECT_EQ(WriteRegistryString(HKEY_CURRENT_USER, key, L"Name", L"text"), ERROR_SUCCESS);
  EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, key, L"Name"), L"text");
  ASSERT_TRUE(CreateVolatileKey(HKEY_CURRENT_USER, key + L"\\Volatile"));
  EXPECT_EQ(WriteRegistryString(HKEY_CURRENT_USER, key + L"\\Volatile\\Child", L"Name", L"x"),
            ERROR_CHILD_MUST_BE_VOLATILE);
}

// The lower-case channel leaves the association alone, yet the desktop shortcut is still
// rewritten.
TEST_F(RegistrationTest, RefreshesShortcutsAlsoWhenTheChannelKeepsTheAssociation) {
  ASSERT_TRUE(SetRegistryValue(HKEY_CLASSES_ROOT, L".apk", nullptr, REG_SZ,
                               TextBytes(L"ZemoraApkTool")));
  WriteFileBytes(DesktopShortcut(), kOldShortcut);
  RegisterInstallation(info, kVersion, L"wandoujia");
  EXPECT_EQ(ShortcutValue(DesktopShortcut(), L"URL"), kShortcutUrl);
  EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"ZemoraApkTool"));
}

}  // namespace
}  // namespace registration_test

}  // namespace zemora
