/*
 * Snapshots a registry key and everything below it into a nested Tree of raw values and subkeys,
 * then on destruction deletes the key and rebuilds the snapshot, so tests can change real keys and
 * leave them as they found them. Reading walks the key depth first. Writing recreates each key
 * before its values and children. The remaining helpers read raw or text values, store bytes
 * without alteration through NtSetValueKey, create a key whose last component is volatile, and
 * strip the dated prefix from log lines.
 */
#include "registry_fixture.h"

#include <shlwapi.h>
#include <winternl.h>

#include "support/temp_folder.h"

namespace zemora {

// Values keep their order of enumeration. Each child key is held by name together with its own
// subtree.
struct SavedRegistryKey::Tree {
  std::vector<std::pair<std::wstring, RegistryValue>> values;
  std::vector<std::pair<std::wstring, Tree>> keys;
};

namespace {

using Tree = SavedRegistryKey::Tree;

void ReadTree(HKEY key, Tree& tree) {
  for (DWORD i = 0;; ++i) {
    // 16384 units fit the longest value name the registry allows (16383 characters) plus its null.
    wchar_t name[16384];
    DWORD nameUnits = 16384;
    DWORD type = 0;
    DWORD size = 0;
    // The first call only asks for the data size. Enumeration ends at the first index that fails,
    // normally ERROR_NO_MORE_ITEMS.
    if (RegEnumValueW(key, i, name, &nameUnits, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      break;
    std::string bytes(size, '\0');
    // The first call overwrote nameUnits with the name's length, so the buffer size must be given
    // again.
    nameUnits = 16384;
    RegEnumValueW(key, i, name, &nameUnits, nullptr, &type,
                  reinterpret_cast<BYTE*>(&bytes[0]), &size);
    // Shrinks to the size the second call reports, in case it is smaller than the first answer.
    bytes.resize(size);
    tree.values.push_back({std::wstring(name, nameUnits), RegistryValue{true, type, bytes}});
  }
  for (DWORD i = 0;; ++i) {
    // 256 units fit the longest key name the registry allows (255 characters) plus its null.
    wchar_t name[256];
    DWORD nameUnits = 256;
    if (RegEnumKeyExW(key, i, name, &nameUnits, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    HKEY child = nullptr;
    // The entry is added before the open, so a subkey that cannot be opened for reading is still
    // recreated, empty, on restore.
    tree.keys.push_back({std::wstring(name, nameUnits), Tree{}});
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) == ERROR_SUCCESS) {
      ReadTree(child, tree.keys.back().second);
      RegCloseKey(child);
    }
  }
}

void WriteTree(HKEY root, const std::wstring& path, const Tree& tree) {
  HKEY key = nullptr;
  // Creates the key or opens it if it exists. If this fails, the whole subtree below it is
  // skipped.
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  for (const auto& value : tree.values) {
    // A saved empty name stands for the key's default value, which is set by passing a null name.
    RegSetValueExW(key, value.first.empty() ? nullptr : value.first.c_str(), 0,
                   value.second.type, reinterpret_cast<const BYTE*>(value.second.bytes.data()),
                   static_cast<DWORD>(value.second.bytes.size()));
  }
  for (const auto& child : tree.keys) WriteTree(key, child.first, child.second);
  RegCloseKey(key);
}

}  // namespace

SavedRegistryKey::SavedRegistryKey(HKEY root, std::wstring path) : root(root), path(std::move(path)) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, this->path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    saved = std::make_unique<Tree>();
    ReadTree(key, *saved);
    RegCloseKey(key);
  }
}

SavedRegistryKey::~SavedRegistryKey() {
  // Deleting first removes every value and subkey the test added. Rebuilding afterwards happens
  // only when the key existed at construction.
  DeleteRegistryTree(root, path);
  if (saved) WriteTree(root, path, *saved);
}

std::string TextBytes(const std::wstring& text) {
  // Taken from c_str, so the null is included: L"ab" gives (2 + 1) * 2 = 6 bytes.
  return std::string(reinterpret_cast<const char*>(text.c_str()),
                     (text.size() + 1) * sizeof(wchar_t));
}

RegistryValue ReadRegistryValue(HKEY root, const std::wstring& path, const wchar_t* name) {
  RegistryValue value;
  HKEY key = nullptr;
  // When the key or value is missing, the result keeps present false, type REG_NONE and empty
  // bytes.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
    value.bytes.resize(size);
    RegQueryValueExW(key, name, nullptr, &value.type, reinterpret_cast<BYTE*>(&value.bytes[0]),
                     &size);
    // Trims to the size actually returned, which can be smaller than the size first reported.
    value.bytes.resize(size);
    value.present = true;
  }
  RegCloseKey(key);
  return value;
}

std::wstring ReadRegistryText(HKEY root, const std::wstring& path, const wchar_t* name) {
  RegistryValue value = ReadRegistryValue(root, path, name);
  if (!value.present) return L"<absent>";
  // Only REG_SZ is decoded; a REG_DWORD value gives "<type 4>".
  if (value.type != REG_SZ) return L"<type " + std::to_wstring(value.type) + L">";
  // Integer division drops an odd trailing byte, so 7 bytes become 3 characters.
  std::wstring text(reinterpret_cast<const wchar_t*>(value.bytes.data()),
                    value.bytes.size() / sizeof(wchar_t));
  // Stored sizes include the null character; a text without one shows it.
  if (text.empty() || text.back() != L'\0') return text + L"<unterminated>";
  text.pop_back();
  return text;
}

bool SetRegistryValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type,
                      const std::string& bytes) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  // The native call stores the bytes exactly; RegSetValueExW under Wine adds a
  // missing null to texts, which would hide the unterminated cases.
  using SetValueKey = LONG(WINAPI*)(HANDLE, UNICODE_STRING*, ULONG, ULONG, const void*, ULONG);
  auto setValueKey = reinterpret_cast<SetValueKey>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetValueKey")));
  // A null name becomes the empty name, which addresses the key's default value.
  std::wstring valueName = name ? name : L"";
  // Length and MaximumLength are byte counts without a null. For L"ab", both are 4.
  UNICODE_STRING unicodeName{static_cast<USHORT>(valueName.size() * sizeof(wchar_t)),
                             static_cast<USHORT>(valueName.size() * sizeof(wchar_t)),
                             &valueName[0]};
  // A zero status means success. If ntdll has no such export, -1 makes the call report failure.
  LONG status = setValueKey ? setValueKey(key, &unicodeName, 0, type, bytes.data(),
                                          static_cast<ULONG>(bytes.size()))
                            : -1;
  RegCloseKey(key);
  return status == 0;
}

bool RegistryKeyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  // A key that exists but cannot be opened with read access also counts as absent.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Removes the key together with all its subkeys; the result is not checked.
void DeleteRegistryTree(HKEY root, const std::wstring& path) { SHDeleteKeyW(root, path.c_str()); }

bool CreateVolatileKey(HKEY root, const std::wstring& path) {
  // Only the last key is volatile, so a saved parent tree restores cleanly.
  HKEY parent = nullptr;
  // The path is split at its last backslash: for L"A\\B\\C", L"A\\B" is created non-volatile and
  // L"C" volatile. A path without a backslash is created directly under root.
  const size_t split = path.rfind(L'\\');
  if (split != std::wstring::npos) {
    if (RegCreateKeyExW(root, path.substr(0, split).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &parent, nullptr) != ERROR_SUCCESS)
      return false;
  }
  const std::wstring name = split == std::wstring::npos ? path : path.substr(split + 1);
  HKEY key = nullptr;
  LONG status = RegCreateKeyExW(parent ? parent : root, name.c_str(), 0, nullptr,
                                REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (parent) RegCloseKey(parent);
  if (status != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::string LogMessages(const std::wstring& logFile) {
  const std::string content = ReadFileBytes(logFile);
  std::string out;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find("\r\n", pos);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(pos, end - pos);
    // The literal is only a sample; what matters is its length of 27 characters, including the
    // trailing space.
    const size_t prefix = sizeof("2026-01-01 00:00:00 [ERRO] ") - 1;
    // Lines shorter than the prefix are kept whole, so nothing is lost from them.
    out += line.size() >= prefix ? line.substr(prefix) : line;
    out += "|";
    // Steps past the CRLF. For a last line without one, pos passes the end and the loop stops, so
    // the output always ends with "|".
    pos = end + 2;
  }
  return out;
}

}  // namespace zemora
