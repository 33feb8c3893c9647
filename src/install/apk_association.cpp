/*
 * Registers ZemoraApkTool as a program ID whose icon and open command point at the version
 * folder's ApkTool.exe, then names it the .apk handler under HKCR and for the current user.
 * AssociationMayBeWritten decides first and leaves HKCR\.apk open in the caller's handle.
 * WriteApkAssociation then walks a fixed table of key steps through one held handle, so at most
 * one of the keys it creates is open at a time.
 */
#include "install/apk_association.h"

#include <windows.h>

#include <cwchar>

#include "base/text.h"
#include "install/registry_text.h"
#include "log/log.h"

namespace zemora {

namespace {

const wchar_t kProgramId[] = L"ZemoraApkTool";
// Counted in units, not bytes, for the buffer the default value is read into.
const DWORD kDefaultValueUnits = 260;

struct AssociationStep {
  HKEY root;
  const wchar_t* key;
  bool setsValue;
  const wchar_t* valueName;  // null: the default value
  std::wstring data;
  const char* createMessage;
  const char* setMessage;  // null: the write's result is not looked at
};

// Creates `path` under `root`, then closes the key held so far: one key handle
// for the whole sequence. A failing close counts against the creation.
bool CreateNextKey(UniqueHkey& held, HKEY root, const wchar_t* path, const char* message) {
  HKEY next = nullptr;
  // The new key is opened before the held one is closed, and reset returns the status of that
  // close, which then decides the step.
  LONG status = CreateKeyForWriting(root, path, &next);
  if (status == ERROR_SUCCESS) status = held.reset(next);
  if (status != ERROR_SUCCESS) {
    // The registry reports through its status, not the thread's last error.
    Log(Error, message, static_cast<int>(status));
    return false;
  }
  return true;
}

}  // namespace

bool AssociationMayBeWritten(const std::wstring& channel, UniqueHkey& apkKey) {
  if (EqualsIgnoreCase(channel, L"Wandoujia")) return false;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L".apk", 0, KEY_READ | KEY_WRITE, &opened) !=
      ERROR_SUCCESS) {
    return false;
  }
  apkKey.reset(opened);

  wchar_t buffer[kDefaultValueUnits];
  DWORD type = REG_NONE;
  // The size is in bytes both going in and coming out, and a value too long for the buffer fails
  // the query.
  DWORD size = sizeof(buffer);
  if (RegQueryValueExW(apkKey.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                       &size) != ERROR_SUCCESS) {
    return true;  // no default value, or one longer than any program ID we know
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return true;
  // A value stored with no bytes at all counts as another program's empty choice.
  if (size == 0) return false;
  if (size % sizeof(wchar_t) != 0 || size > sizeof(buffer)) return true;
  const DWORD units = size / sizeof(wchar_t);
  // Example: the ID stored with its terminator is 28 bytes, or 14 units, with buffer[13] zero, so
  // the text is read and matches.
  if (buffer[units - 1] != L'\0') return true;
  // wcsnlen stops at the first terminator, so anything stored after it is left out of the
  // comparison.
  const std::wstring text(buffer, wcsnlen(buffer, units));
  return text == kProgramId;
}

void WriteApkAssociation(const std::wstring& versionFolder, UniqueHkey& heldKey) {
  // The same path feeds the icon, with ",0" for the first icon, and the quoted open command, with
  // "%1" for the file being opened.
  const std::wstring program = versionFolder + L"\\ApkTool.exe";
  // Written all the same: the folder may be moved up, and nothing better exists.
  if (program.size() >= MAX_PATH) {
    Log(Error, "%S is too long a path for the shell to open .apk files with", program.c_str());
  }
  const wchar_t* const kUserExtensionKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.apk";
  const std::wstring openWithKey = std::wstring(kUserExtensionKey) + L"\\OpenWithProgids";
  const std::wstring userChoiceKey = std::wstring(kUserExtensionKey) + L"\\UserChoice";
  const char* const kCommandKeyMessage =
      "cannot create registry key HKEY_CLASSES_ROOT\\ZemoraApkTool\\shell\\open\\command: %d";

  // Each key is given in full from its root, so the order matters only for the held handle and for
  // where a failure stops the walk. shell and shell\open are created without values as the path
  // down to command, and they share its failure message.
  const AssociationStep steps[] = {
      {HKEY_CLASSES_ROOT, L"ZemoraApkTool\\DefaultIcon", true, nullptr, program + L",0",
       "cannot create registry key HKEY_CLASSES_ROOT\\ZemoraApkTool\\DefaultIcon: %d",
       "cannot set HKEY_CLASSES_ROOT\\ZemoraApkTool\\DefaultIcon default value: %d"},
      {HKEY_CLASSES_ROOT, L"ZemoraApkTool\\shell", false, nullptr, L"", kCommandKeyMessage,
       nullptr},
      {HKEY_CLASSES_ROOT, L"ZemoraApkTool\\shell\\open", false, nullptr, L"",
       kCommandKeyMessage, nullptr},
      {HKEY_CLASSES_ROOT, L"ZemoraApkTool\\shell\\open\\command", true, nullptr,
       L"\"" + program + L"\" \"%1\"", kCommandKeyMessage,
       "cannot set HKEY_CLASSES_ROOT\\ZemoraApkTool\\shell\\open\\command default value: %d"},
      {HKEY_CLASSES_ROOT, L".apk", true, nullptr, kProgramId,
       "cannot create registry key HKEY_CLASSES_ROOT\\.apk: %d",
       "cannot set HKEY_CLASSES_ROOT\\.apk default value: %d"},
      {HKEY_CURRENT_USER, kUserExtensionKey, true, L"Progid", kProgramId,
       "cannot create registry key "
       "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.apk: "
       "%d",
       "cannot set "
       "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.apk\\"
       "Progid: %d"},
      {HKEY_CURRENT_USER, openWithKey.c_str(), true, kProgramId, L"",
       "cannot create registry key "
       "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.apk\\"
       "OpenWithProgids: %d",
       "cannot set "
       "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.apk\\"
       "OpenWithProgids\\ZemoraApkTool: %d"},
      // Windows guards UserChoice against programs, so the write may be refused.
      {HKEY_CURRENT_USER, userChoiceKey.c_str(), true, L"Progid", kProgramId,
       "cannot create registry key "
       "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.apk\\"
       "UserChoice: %d",
       nullptr},
  };

  // A failed write that has no setMessage is passed over and the walk goes on. The last key
  // created stays open in heldKey for the caller.
  for (const AssociationStep& step : steps) {
    if (!CreateNextKey(heldKey, step.root, step.key, step.createMessage)) return;
    if (!step.setsValue) continue;
    // A null value name writes the key's default value.
    const LONG status = SetRegistryText(heldKey.get(), step.valueName, step.data);
    if (status != ERROR_SUCCESS && step.setMessage) {
      Log(Error, step.setMessage, static_cast<int>(status));
      return;
    }
  }
}

}  // namespace zemora
