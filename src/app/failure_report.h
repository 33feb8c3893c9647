// The statistics report sent at the end of a run that dealt with an offered
// application update.
#pragma once

#include <string>

namespace zemora {

// SERVICE/v2/stat/installer/fail/REPORT?versionCode=CODE&versionName=general
// &channel=CHANNEL&macAddress=MAC, with REPORT = resultCode + 3000 and CODE
// this updater's own version code. Nothing is escaped.
std::wstring BuildFailureReportUrl(const std::wstring& statService, int resultCode,
                                   const std::wstring& channel, const std::wstring& macAddress);

}  // namespace zemora
