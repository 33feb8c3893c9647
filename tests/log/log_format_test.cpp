/*
 * Checks FormatLogText through a variadic wrapper: each conversion must read its own argument
 * width, wide texts must be converted, unknown or cut-off conversions must stay as written, and
 * NormaliseLineEnds must end each line with exactly one CRLF.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "log/log_format.h"

namespace zemora {

namespace {

// FormatLogText takes a va_list, so this wrapper packs its arguments into one and releases it
// afterwards.
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatLogText(format, args);
  va_end(args);
  return text;
}

// Each argument is read with its own type: a wrong width here shifts every
// later argument.
TEST(LogFormatTest, ReadsEachArgumentWithItsOwnType) {
  EXPECT_EQ(Format("%d|%i|%u|%x|%X|%o", -1, 2, 3u, 255, 255, 8), "-1|2|3|ff|FF|10");
  // 1 << 40 is 1099511627776. Reading it as 32 bits would shift the 9 that follows.
  EXPECT_EQ(Format("%lld %d", 1LL << 40, 9), "1099511627776 9");
  EXPECT_EQ(Format("%I64d %d", -(1LL << 33), 9), "-8589934592 9");
  EXPECT_EQ(Format("%zu %lu %ld", size_t{7}, 4000000000UL, -7L), "7 4000000000 -7");
  EXPECT_EQ(Format("%hd %c %.2f %g", 5, 'q', 1.5, 0.25), "5 q 1.50 0.25");
  // Star values come from the arguments: width 4 for 7 gives "   7", then width 5 and precision 2
  // give "ab" padded to the left as "ab   ".
  EXPECT_EQ(Format("%*d|%-*.*s|", 4, 7, 5, 2, "abc"), "   7|ab   |");
  EXPECT_EQ(Format("%05d|%+d|% d|%#x", 42, 3, 3, 16), "00042|+3| 3|0x10");
}

TEST(LogFormatTest, WideTextsComeInTheAnsiCodePage) {
  EXPECT_EQ(Format("%S and %ls", L"wide", L"long"), "wide and long");
  EXPECT_EQ(Format("[%6S]", L"ab"), "[    ab]");
  // A character the code page lacks becomes '?', and the text goes on.
  EXPECT_EQ(Format("%S!", L"a\u7cbeb"), "a?b!");
  EXPECT_EQ(Format("%S|%s", static_cast<const wchar_t*>(nullptr),
                   static_cast<const char*>(nullptr)),
            "(null)|(null)");
}

TEST(LogFormatTest, OddFormatsStayAsWritten) {
  EXPECT_EQ(Format("100%%"), "100%");
  // An unknown conversion is copied as is and uses no argument, so the 4 goes to %d.
  EXPECT_EQ(Format("%q and %d", 4), "%q and 4");
  EXPECT_EQ(Format("cut %"), "cut %");
  EXPECT_EQ(Format("cut %5l"), "cut %5l");
  // A 1000-character text comes back whole, so the output is not cut at a fixed length.
  EXPECT_EQ(Format("%s", std::string(1000, 'x').c_str()), std::string(1000, 'x'));
}

TEST(LogFormatTest, EveryLineEndsWithOneCrLf) {
  const struct {
    const char* text;
    const char* lines;
  } cases[] = {{"", "\r\n"},         {"a", "a\r\n"},           {"a\n", "a\r\n"},
               {"a\r\n", "a\r\n"},   {"x\ny\r\nz", "x\r\ny\r\nz\r\n"}, {"a\n\n", "a\r\n\r\n"},
               {"a\rb", "a\rb\r\n"}};
  // A lone \n becomes \r\n, an existing \r\n is not doubled, a lone \r stays, and an empty text
  // becomes one empty line.
  for (const auto& c : cases) EXPECT_EQ(NormaliseLineEnds(c.text), c.lines) << c.text;
}

}  // namespace

}  // namespace zemora
