// The statistics report's URL.
#include <gtest/gtest.h>

#include "app/failure_report.h"

namespace zemora {

namespace {

// Each case pairs a report code and a channel with the exact URL expected. FailureReportCode(0)
// shows up as 3000 in the path and FailureReportCode(6) as 3006, while a plain 3042 passes through
// as it is.
TEST(FailureReportTest, UrlCarriesCodeVersionChannelAndMac) {
  struct {
    int reportCode;
    const wchar_t* channel;
    const wchar_t* expected;
    // kNoInstallResult leaves installResult off the URL. Any other value, zero included, is
    // appended as the last parameter.
    int installResult;
  } cases[] = {
      {FailureReportCode(0), L"abc",
       L"http://s:8/v2/stat/installer/fail/3000?versionCode=186&versionName=general"
       L"&channel=abc&macAddress=00-11-22-AA-BB-CC", kNoInstallResult},
      {FailureReportCode(6), L"",
       L"http://s:8/v2/stat/installer/fail/3006?versionCode=186&versionName=general"
       L"&channel=&macAddress=00-11-22-AA-BB-CC", kNoInstallResult},
      {3042, L"a b&c",  // nothing is escaped
       L"http://s:8/v2/stat/installer/fail/3042?versionCode=186&versionName=general"
       L"&channel=a b&c&macAddress=00-11-22-AA-BB-CC", kNoInstallResult},
      // The install's outcome rides beside the check's unchanged code.
      {FailureReportCode(0), L"abc",
       L"http://s:8/v2/stat/installer/fail/3000?versionCode=186&versionName=general"
       L"&channel=abc&macAddress=00-11-22-AA-BB-CC&installResult=23",
       23},
      {FailureReportCode(0), L"abc",
       L"http://s:8/v2/stat/installer/fail/3000?versionCode=186&versionName=general"
       L"&channel=abc&macAddress=00-11-22-AA-BB-CC&installResult=0",
       0},
  };
  for (const auto& c : cases) {
    // versionCode and versionName are not passed in, so every expected URL carries the same 186
    // and general.
    EXPECT_EQ(BuildFailureReportUrl(L"http://s:8", c.reportCode, c.channel, L"00-11-22-AA-BB-CC",
                                    c.installResult),
              c.expected);
  }
}

}  // namespace

}  // namespace zemora
