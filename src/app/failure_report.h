// The statistics report sent at the end of a run that dealt with an offered
// application update, or whose offer was refused.
#pragma once

#include <string>

namespace zemora {

// No install ran in this run (none was offered, or the parent owns it).
constexpr int kNoInstallResult = -1;

// The report code of a run's result: resultCode + 3000.
inline int FailureReportCode(int resultCode) { return resultCode + 3000; }

// SERVICE/v2/stat/installer/fail/REPORT?versionCode=CODE&versionName=general
// &channel=CHANNEL&macAddress=MAC, with CODE this updater's own version code,
// then &installResult=N when an install ran (0 installed, else its result
// code): REPORT stays the check's, which services rely on, and one that does
// not know the parameter ignores it. Nothing is escaped.
std::wstring BuildFailureReportUrl(const std::wstring& statService, int reportCode,
                                   const std::wstring& channel, const std::wstring& macAddress,
                                   int installResult = kNoInstallResult);

}  // namespace zemora
