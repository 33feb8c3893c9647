/*
 * Keeps the per-user trust memory in the current user's registry: whether a signed reply was
 * accepted, the highest key epoch and statement serial, and the highest installed version.
 * LoadRememberedTrust reads each value independently and falls back to defaults for any absent or
 * ill-typed value. The two Remember functions load first and write only values that move upward.
 * ReadInstalledVersion reads the product's own version text from a separate key.
 */
#include "trust/trust_state.h"

#include <windows.h>

#include <string>

#include "base/handles.h"
#include "base/text.h"

namespace zemora {

namespace {

const wchar_t kTrustKey[] = L"Software\\Varnholt\\Zemora\\UpdateTrust";
const wchar_t kProductKey[] = L"Software\\Varnholt\\Zemora";

bool ReadValue(HKEY key, const wchar_t* name, DWORD wantedType, void* data, DWORD size) {
  DWORD type = 0;
  DWORD read = size;
  // Type and byte count must both match, so a REG_DWORD stored where REG_QWORD is expected is
  // ignored.
  return RegQueryValueExW(key, name, nullptr, &type, static_cast<BYTE*>(data), &read) ==
             ERROR_SUCCESS &&
         type == wantedType && read == size;
}

bool ReadText(HKEY root, const wchar_t* path, const wchar_t* name, std::wstring& text) {
  UniqueHkey key;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  wchar_t buffer[64] = {};
  DWORD type = 0;
  // One wchar_t is held back and the buffer starts zeroed, so a value filling the rest still ends
  // in a zero; a longer value fails the query.
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  // The stored size normally counts the terminating zero; the loop below cuts any trailing zeros.
  text.assign(buffer, size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return true;
}

bool OpenForWriting(UniqueHkey& key) {
  return RegCreateKeyExW(HKEY_CURRENT_USER, kTrustKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr) == ERROR_SUCCESS;
}

}  // namespace

RememberedTrust LoadRememberedTrust() {
  RememberedTrust remembered;
  UniqueHkey key;
  // No key yet means nothing remembered: all defaults.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kTrustKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
    return remembered;
  }
  DWORD seen = 0;
  if (ReadValue(key.get(), L"SignedSeen", REG_DWORD, &seen, sizeof(seen))) {
    remembered.signedSeen = seen != 0;
  }
  DWORD epoch = 0;
  if (ReadValue(key.get(), L"KeyEpoch", REG_DWORD, &epoch, sizeof(epoch))) {
    remembered.keyEpoch = epoch;
  }
  ULONGLONG serial = 0;
  if (ReadValue(key.get(), L"StatementSerial", REG_QWORD, &serial, sizeof(serial))) {
    remembered.statementSerial = serial;
  }
  std::wstring highest;
  if (ReadText(HKEY_CURRENT_USER, kTrustKey, L"HighestVersion", highest)) {
    // A text that does not parse leaves hasHighestVersion false.
    remembered.hasHighestVersion = ParseVersion(highest, remembered.highestVersion);
  }
  return remembered;
}

bool RememberAcceptedRelease(uint32_t epoch, uint64_t serial) {
  RememberedTrust before = LoadRememberedTrust();
  UniqueHkey key;
  if (!OpenForWriting(key)) return false;
  DWORD seen = 1;
  // Never lowers: with epoch 3 stored, accepting 2 keeps 3.
  DWORD newEpoch = epoch > before.keyEpoch ? epoch : before.keyEpoch;
  ULONGLONG newSerial = serial > before.statementSerial ? serial : before.statementSerial;
  return RegSetValueExW(key.get(), L"SignedSeen", 0, REG_DWORD, reinterpret_cast<BYTE*>(&seen),
                        sizeof(seen)) == ERROR_SUCCESS &&
         RegSetValueExW(key.get(), L"KeyEpoch", 0, REG_DWORD, reinterpret_cast<BYTE*>(&newEpoch),
                        sizeof(newEpoch)) == ERROR_SUCCESS &&
         RegSetValueExW(key.get(), L"StatementSerial", 0, REG_QWORD,
                        reinterpret_cast<BYTE*>(&newSerial), sizeof(newSerial)) == ERROR_SUCCESS;
}

bool RememberInstalledVersion(const Version& version) {
  RememberedTrust before = LoadRememberedTrust();
  // An equal or lower version returns true without writing.
  if (before.hasHighestVersion && CompareVersions(version, before.highestVersion) <= 0) return true;
  UniqueHkey key;
  if (!OpenForWriting(key)) return false;
  std::wstring text = Utf8ToWide(VersionText(version));
  // The byte count passed includes the terminating zero.
  return RegSetValueExW(key.get(), L"HighestVersion", 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool ReadInstalledVersion(Version& version) {
  std::wstring text;
  return ReadText(HKEY_CURRENT_USER, kProductKey, L"Version", text) && ParseVersion(text, version);
}

}  // namespace zemora
