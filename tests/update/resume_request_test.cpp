// What a resumed request sends and how the server's range is read: a
// server's header must not shape the request beyond the validator it gave,
// and a range that does not fit the request is refused.
#include <gtest/gtest.h>

#include <string>

#include "resume_request.h"

namespace zemora {

namespace {

TEST(ResumeRequestTest, TheValidatorIsAStrongETagElseTheDateElseNothing) {
  struct {
    const wchar_t* etag;
    const wchar_t* date;
    const wchar_t* want;
  } cases[] = {
      {L"\"abc\"", L"Tue, 01 Dec 2026 10:00:00 GMT", L"\"abc\""},
      {L"W/\"abc\"", L"Tue, 01 Dec 2026 10:00:00 GMT", L"Tue, 01 Dec 2026 10:00:00 GMT"},
      {L"", L"Tue, 01 Dec 2026 10:00:00 GMT", L"Tue, 01 Dec 2026 10:00:00 GMT"},
      {L"W/\"abc\"", L"", L""},
      // A line break would add headers of the server's choosing.
      {L"\"a\"\r\nHost: elsewhere", L"x\r\nRange: bytes=0-", L""},
      {L"", L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResumeValidator(c.etag, c.date), c.want);
  }
  EXPECT_EQ(ResumeHeaders(1048576, L"\"abc\""), L"Range: bytes=1048576-\r\nIf-Range: \"abc\"\r\n");
}

TEST(ResumeRequestTest, OnlyAWholeConsistentRangeIsRead) {
  ContentRange range;
  ASSERT_TRUE(ParseContentRange(L"bytes 100-199/200", &range));
  EXPECT_EQ(range.first, 100);
  EXPECT_EQ(range.last, 199);
  EXPECT_EQ(range.total, 200);
  ASSERT_TRUE(ParseContentRange(L"bytes 4294967296-8589934591/8589934592", &range));
  EXPECT_EQ(range.total, 8589934592LL);
  for (const wchar_t* bad :
       {L"", L"bytes */200", L"bytes 100-199/*", L"bytes 100-99/200", L"bytes 100-200/200",
        L"bytes 100-199/200 ", L"items 100-199/200", L"bytes -1-199/200", L"bytes 100-199",
        L"bytes 99999999999999999999-1/2"}) {
    EXPECT_FALSE(ParseContentRange(bad, &range)) << bad;
  }
}

}  // namespace

}  // namespace zemora
