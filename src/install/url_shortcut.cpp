#include "install/url_shortcut.h"

#include <windows.h>
#include <shlobj.h>  // before intshcut.h, which needs the COM declarations
#include <intshcut.h>
#include <wrl/client.h>

#include "base/service_config.h"
#include "log/log.h"

namespace zemora {

using Microsoft::WRL::ComPtr;

std::wstring RomSiteShortcutUrl() { return RomSiteBase() + L"/?ref=desktop"; }

int CreateUrlShortcut(const std::wstring& shortcutPath, const std::wstring& iconPath) {
  ComPtr<IUniformResourceLocatorW> locator;
  if (FAILED(CoCreateInstance(CLSID_InternetShortcut, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IUniformResourceLocatorW,
                              reinterpret_cast<void**>(locator.GetAddressOf())))) {
    return 0;
  }
  // Some shells' shortcut object has no link interface; the shortcut then
  // shows the browser's icon.
  ComPtr<IShellLinkW> link;
  if (SUCCEEDED(locator.As(&link))) {
    // The shell keeps an icon location in MAX_PATH characters, whatever the system allows.
    if (iconPath.size() < MAX_PATH) {
      link->SetIconLocation(iconPath.c_str(), 0);
    } else {
      Log(Error, "icon %S is too long a path for the shell; the shortcut keeps the browser's icon",
          iconPath.c_str());
    }
    link.Reset();
  }
  const std::wstring url = RomSiteShortcutUrl();
  if (FAILED(locator->SetURL(url.c_str(), 0))) return 0;
  ComPtr<IPersistFile> file;
  if (FAILED(locator.As(&file))) return 0;
  file->Save(shortcutPath.c_str(), TRUE);
  return 1;
}

}  // namespace zemora
