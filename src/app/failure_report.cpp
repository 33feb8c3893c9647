#include "app/failure_report.h"

#include "base/text.h"

namespace zemora {

std::wstring BuildFailureReportUrl(const std::wstring& statService, int reportCode,
                                   const std::wstring& channel, const std::wstring& macAddress) {
  std::wstring endpoint = statService + L"/v2/stat/installer/fail";
  std::wstring url = FormatWide(L"%s/%d", endpoint.c_str(), reportCode);
  url += L"?versionCode=186&versionName=general";
  url += L"&channel=" + channel;
  url += L"&macAddress=" + macAddress;
  return url;
}

}  // namespace zemora
