// The statistics report sent at the end of a run that dealt with an offered
// application update.
#pragma once

#include <string>

namespace zemora {

// No install ran in this run (none was offered, or the parent owns it).
constexpr int kNoInstallResult = -1;

// SERVICE/v2/stat/installer/fail/REPORT?versionCode=CODE&versionName=general
// &channel=CHANNEL&macAddress=MAC, with REPORT = resultCode + 3000 and CODE
// this updater's own version code, then &installResult=N when an install ran
// (0 installed, else its result code): REPORT stays the check's result, which
// services rely on, and one that does not know the parameter ignores it.
// Nothing is escaped.
std::wstring BuildFailureReportUrl(const std::wstring& statService, int resultCode,
                                   const std::wstring& channel, const std::wstring& macAddress,
                                   int installResult = kNoInstallResult);

}  // namespace zemora
