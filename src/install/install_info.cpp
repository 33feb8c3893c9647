/*
 * Fills installDir from the user's InstallDir registry value and engineDir from the common
 * application data folder, each ending with a backslash. Failures are logged and leave installDir
 * empty.
 */
#include "install/install_info.h"

#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "base/handles.h"
#include "base/file_facts.h"
#include "base/text.h"
#include "log/log.h"

namespace zemora {

InstallInfo::InstallInfo() {
  UniqueHkey key;
  LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Varnholt\\Zemora", 0, KEY_READ,
                              key.put());
  if (status != ERROR_SUCCESS) {
    Log(Error, "cannot open zemora registry: %d", static_cast<int>(status));
  } else {
    // An install folder may pass MAX_PATH; a file path cannot pass this.
    const DWORD kLongestPath = 32767;
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD type = REG_SZ;
    // The query may fill MAX_PATH units, which leaves the last of the MAX_PATH + 1 units zero as a
    // terminator.
    DWORD size = MAX_PATH * sizeof(wchar_t);
    status = RegQueryValueExW(key.get(), L"InstallDir", nullptr, &type,
                              reinterpret_cast<BYTE*>(buffer.data()), &size);
    if (status == ERROR_MORE_DATA && size <= kLongestPath * sizeof(wchar_t)) {
      // Room beyond what the query may fill (an odd size too): the text is always terminated.
      buffer.assign(size / sizeof(wchar_t) + 2, L'\0');
      status = RegQueryValueExW(key.get(), L"InstallDir", nullptr, &type,
                                reinterpret_cast<BYTE*>(buffer.data()), &size);
    }
    if (status == ERROR_SUCCESS) {
      installDir = buffer.data();
    } else {
      Log(Error, "query InstallDir in registry failed: %d", static_cast<int>(status));
    }
    key.reset();
  }
  // An empty installDir stays empty, so CheckInstallInputs reports the folder as missing.
  if (!installDir.empty() && installDir.back() != L'\\') installDir += L'\\';

  wchar_t appData[261] = {};
  SHGetSpecialFolderPathW(nullptr, appData, CSIDL_COMMON_APPDATA, FALSE);
  engineDir = appData;
  if (engineDir.empty() || engineDir.back() != L'\\') engineDir += L'\\';
  engineDir += L"Zemora\\Engine\\";
  CreateFoldersAbove(engineDir);
}

}  // namespace zemora
