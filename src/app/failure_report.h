// The statistics report sent at the end of a run that dealt with an offered
// application update, or refused a release statement.
#pragma once

#include <string>

namespace zemora {

// The report code of a run's result: resultCode + 3000.
inline int FailureReportCode(int resultCode) { return resultCode + 3000; }

// SERVICE/v2/stat/installer/fail/CODE?versionCode=186&versionName=general
// &channel=CHANNEL&macAddress=MAC. Nothing is escaped.
std::wstring BuildFailureReportUrl(const std::wstring& statService, int reportCode,
                                   const std::wstring& channel, const std::wstring& macAddress);

}  // namespace zemora
