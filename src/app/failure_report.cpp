/*
 * Assembles the statistics URL for a run's failure report from the service base, the report code,
 * the channel and the MAC address.
 */
#include "app/failure_report.h"

#include "base/text.h"
#include "update/updater_version.h"

namespace zemora {

std::wstring BuildFailureReportUrl(const std::wstring& statService, int reportCode,
                                   const std::wstring& channel, const std::wstring& macAddress,
                                   int installResult) {
  std::wstring endpoint = statService + L"/v2/stat/installer/fail";
  // Service S with report 3005 gives S/v2/stat/installer/fail/3005; installResult is added only
  // when it is not kNoInstallResult.
  std::wstring url = FormatWide(L"%s/%d", endpoint.c_str(), reportCode);
  url += L"?versionCode=" + std::to_wstring(kUpdaterVersionCode) + L"&versionName=" +
         Utf8ToWide(kUpdaterVersionName);
  url += L"&channel=" + channel;
  url += L"&macAddress=" + macAddress;
  if (installResult != kNoInstallResult) url += L"&installResult=" + std::to_wstring(installResult);
  return url;
}

}  // namespace zemora
