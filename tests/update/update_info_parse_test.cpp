// The decision rules of the update-info reply: which package is offered,
// and what is logged and reported on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_run_context.h"
#include "log_capture.h"
#include "update/downloader.h"

namespace zemora {

namespace {

using Messages = std::vector<std::string>;

// Two different 32-character hex digests, one for each kind of package, so an md5 read from the
// wrong element could not pass as the right one.
const std::string kMd5Inc = "0123456789abcdef0123456789abcdef";
const std::string kMd5Full = "fedcba9876543210fedcba9876543210";

// The increment always has version_name "general", the url the cases expect in incrementalUrl, and
// one checksum child; `extra` goes inside the element after the checksum. The rejection messages
// compare against 186, so the default 187 is accepted and "186" is not.
std::string Increment(const std::string& versionCode = "187",
                      const std::string& extra = "") {
  return "<increment><version_name>general</version_name><version_code>" + versionCode +
         "</version_code><url>http://h/inc.bin</url><md5>" + kMd5Inc +
         "</md5><checksum><file path=\"bin\\a.dll\" checksum=\"11\"/></checksum>" + extra +
         "</increment>";
}

// These elements are siblings of the increment under the root, with no element of their own around
// them. The default 190 is above both 186 and the increment's 187, so it is accepted and becomes
// the reported version code.
std::string Full(const std::string& versionCode = "190") {
  return "<updatable>true</updatable><url>http://h/full.exe</url><md5>" + kMd5Full +
         "</md5><version_code>" + versionCode + "</version_code>";
}

// The cases never check the root's name: the duplicates row uses <x> and still succeeds.
std::string Reply(const std::string& inner) { return "<update>" + inner + "</update>"; }

// One row of the table: the reply, the run context's updateInfoGiven flag, and what the parse must
// leave behind. That is the return value, four Info fields, and the log lines in the order they
// are written.
struct ParseCase {
  const char* name;
  std::string reply;
  bool updateInfoGiven;
  int32_t result;
  int32_t appAvailable;
  int32_t useFullPackage;
  const wchar_t* incrementalUrl;
  const wchar_t* fullUrl;
  int32_t versionCode;
  Messages messages;
};

const char kNoInc[] = "no increment element found";
const char kNoUpdatable[] = "no updatable element found";
const char kUpdatableFalse[] = "updatable is false";
const char kFullTooOld[] = "update version_code is smaller than current version";
const char kBadChild[] = "path or checksum attribute invalid under checksum node";

std::vector<ParseCase> Cases() {
  const wchar_t* inc = L"http://h/inc.bin";
  const wchar_t* full = L"http://h/full.exe";
  // Unlike Full(""), which keeps an empty version_code element, this leaves the element out. Both
  // are accepted with version code 0.
  const std::string fullNoCode =
      "<updatable>true</updatable><url>http://h/full.exe</url><md5>" + kMd5Full + "</md5>";
  // Reading the rows: a result of 1 means the reply was understood, even if nothing is offered
  // ("nothing: updatable false" gives 1, 0, 1). A result of 0 comes with no root, or with
  // updatable taken as true but no usable url. useFullPackage is 1 whenever no increment was
  // accepted, except where there is no root. The increment is examined first, so its message
  // always comes before the updatable one.
  return {
      // The outcome table.
      {"both accepted", Reply(Increment() + Full()), false, 1, 1, 0, inc, full, 190, {}},
      {"increment, updatable absent", Reply(Increment()), false, 1, 1, 0, inc, L"", 187,
       {kNoUpdatable}},
      {"increment, updatable FALSE", Reply(Increment() + "<updatable>FALSE</updatable>"), false,
       1, 1, 0, inc, L"", 187, {kUpdatableFalse}},
      {"increment, no full url", Reply(Increment() + "<updatable>true</updatable>"), false, 1, 1,
       0, inc, L"", 187, {"no url element found"}},
      {"increment, empty full url",
       Reply(Increment() + "<updatable>true</updatable><url></url><md5>x</md5>"), false, 1, 1, 0,
       inc, L"", 187, {"url element is invalid"}},
      {"increment, empty full md5",
       Reply(Increment() + "<updatable>true</updatable><url>http://h/f</url><md5/>"), false, 1, 1,
       0, inc, L"", 187, {"md5 element is invalid"}},
      {"increment, no full md5",
       Reply(Increment() + "<updatable>true</updatable><url>http://h/f</url>"), false, 1, 1, 0,
       inc, L"", 187, {"no md5 element found"}},
      {"increment, full too old", Reply(Increment() + Full("186")), false, 1, 1, 0, inc, full,
       187, {kFullTooOld}},
      {"full only", Reply(Full()), false, 1, 1, 1, L"", full, 190, {kNoInc}},
      {"nothing: updatable false", Reply("<updatable>false</updatable>"), false, 1, 0, 1, L"",
       L"", 0, {kNoInc, kUpdatableFalse}},
      {"nothing: updatable absent", Reply(""), false, 1, 0, 1, L"", L"", 0,
       {kNoInc, kNoUpdatable}},
      {"nothing: full too old", Reply(Full("186")), false, 1, 0, 1, L"", full, 0,
       {kNoInc, kFullTooOld}},
      {"unusable: updatable true, no url", Reply("<updatable>true</updatable>"), false, 0, 0, 1,
       L"", L"", 0, {kNoInc, "no url element found"}},
      {"no root: empty", "", false, 0, 0, 0, L"", L"", 0,
       {"no root element found in update info"}},
      {"no root: text", "not xml at all", false, 0, 0, 0, L"", L"", 0,
       {"no root element found in update info"}},
      {"no root: comment only", "<?xml version=\"1.0\"?><!-- none -->", false, 0, 0, 0, L"", L"",
       0, {"no root element found in update info"}},

      // Words in any letter case; others count as true.
      {"updatable other word", Reply("<updatable>maybe</updatable>"), false, 0, 0, 1, L"", L"",
       0, {kNoInc, "no url element found"}},
      {"updatable empty", Reply("<updatable/>"), false, 0, 0, 1, L"", L"", 0,
       {kNoInc, "no url element found"}},

      // Version codes and names.
      {"increment 186 rejected", Reply(Increment("186")), false, 1, 0, 1, L"", L"", 0,
       {"version_code under increment not match: 186 <= 186", kNoUpdatable}},
      {"increment letters read as 0", Reply(Increment("abc")), false, 1, 0, 1, L"", L"", 0,
       {"version_code under increment not match: 0 <= 186", kNoUpdatable}},
      {"increment negative", Reply(Increment("-200")), false, 1, 0, 1, L"", L"", 0,
       {"version_code under increment not match: -200 <= 186", kNoUpdatable}},
      {"increment blanks, sign, trailing junk", Reply(Increment("  +0190xyz")), false, 1, 1, 0,
       inc, L"", 190, {kNoUpdatable}},
      {"increment overflow clamps", Reply(Increment("99999999999")), false, 1, 1, 0, inc, L"",
       2147483647, {kNoUpdatable}},
      {"increment without version code", Reply(Increment("") + ""), false, 1, 1, 0, inc, L"", 0,
       {kNoUpdatable}},
      {"full letters read as 0", Reply(Full("x1")), false, 1, 0, 1, L"", full, 0,
       {kNoInc, kFullTooOld}},
      {"full 187 accepted", Reply(Full("187")), false, 1, 1, 1, L"", full, 187, {kNoInc}},
      {"full without version code", Reply(fullNoCode), false, 1, 1, 1, L"", full, 0, {kNoInc}},
      {"given update info skips version tests", Reply(Increment("5") + Full("7")), true, 1, 1, 0,
       inc, full, 7, {}},
      {"given update info, letters", Reply(Increment("abc")), true, 1, 1, 0, inc, L"", 0,
       {kNoUpdatable}},
      {"version_name General",
       Reply("<increment><version_name>General</version_name><url>u</url><md5>m</md5>"
             "<checksum><f path=\"a\" checksum=\"1\"/></checksum></increment>"),
       false, 1, 0, 1, L"", L"", 0,
       {"version_name under increment not match: General vs general", kNoUpdatable}},
      {"version_name missing",
       Reply("<increment><url>u</url><md5>m</md5><checksum><f path=\"a\" checksum=\"1\"/>"
             "</checksum></increment>"),
       false, 1, 1, 0, L"u", L"", 0, {kNoUpdatable}},

      // The increment's own parts.
      {"increment without url",
       Reply("<increment><md5>m</md5><checksum><f path=\"a\" checksum=\"1\"/></checksum>"
             "</increment>" + Full()),
       false, 1, 1, 1, L"", full, 190, {"url element under increment not found or invalid"}},
      {"increment with empty url",
       Reply("<increment><url/><md5>m</md5><checksum><f path=\"a\" checksum=\"1\"/></checksum>"
             "</increment>"),
       false, 1, 0, 1, L"", L"", 0,
       {"url element under increment not found or invalid", kNoUpdatable}},
      {"increment without md5",
       Reply("<increment><url>u</url><checksum><f path=\"a\" checksum=\"1\"/></checksum>"
             "</increment>"),
       false, 1, 0, 1, L"", L"", 0, {"md5 element under increment not found or invalid",
                                     kNoUpdatable}},
      {"increment without checksum", Reply("<increment><url>u</url><md5>m</md5></increment>"),
       false, 1, 0, 1, L"", L"", 0, {"checksum element under increment not found", kNoUpdatable}},
      {"checksum without children",
       Reply("<increment><url>u</url><md5>m</md5><checksum/></increment>"), false, 1, 0, 1, L"",
       L"", 0, {kNoUpdatable}},
      {"first child lacks checksum",
       Reply("<increment><url>u</url><md5>m</md5><checksum><f path=\"a\"/></checksum>"
             "</increment>"),
       false, 1, 0, 1, L"", L"", 0, {kBadChild, kNoUpdatable}},
      {"invalid child after valid ones",
       Reply("<increment><url>u</url><md5>m</md5><checksum><f path=\"a\" checksum=\"1\"/>"
             "<g path=\"b\" checksum=\"2\"/><h checksum=\"3\"/></checksum></increment>"),
       false, 1, 0, 1, L"", L"", 0, {kBadChild, kNoUpdatable}},
      {"duplicates: the first of each name counts",
       "<x><url>http://h/full.exe</url><url>http://h/second.exe</url>" + Increment() +
           Increment("188") + "<md5>" + kMd5Full + "</md5><md5>other</md5>" +
           "<updatable>true</updatable></x>",
       false, 1, 1, 0, inc, full, 187, {}},
      {"other elements and text ignored",
       Reply("noise<other/><!-- c -->" + Full() + "<extra>1</extra>"), false, 1, 1, 1, L"", full,
       190, {kNoInc}},
      {"CDATA and entities are text",
       Reply("<updatable>true</updatable><url><![CDATA[http://h/a?b=1&c=2]]></url>"
             "<md5>ab&amp;</md5>"),
       false, 1, 1, 1, L"", L"http://h/a?b=1&c=2", 0, {kNoInc}},
  };
}

// Both members outlive each case of a loop, so every case clears the captured messages and notes
// and sets the flag again before it builds an agent.
class ParseUpdateInfoTest : public ::testing::Test {
 protected:
  WorkFolderWithLog work;
  FakeRunContext run;
};

TEST_F(ParseUpdateInfoTest, DecisionRules) {
  for (const ParseCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The log capture accumulates. Without this, each case would also see the lines of every
    // earlier case.
    work.ClearMessages();
    run.updateInfoGiven = c.updateInfoGiven;
    run.notes.clear();
    // A fresh agent for each case, so no Info field is carried over from the previous reply.
    CDownloader agent(run);
    EXPECT_EQ(agent.ParseUpdateInfo(c.reply), c.result);
    EXPECT_EQ(agent.Info().appAvailable, c.appAvailable);
    EXPECT_EQ(agent.Info().useFullPackage, c.useFullPackage);
    EXPECT_EQ(agent.Info().appIncremental.url, c.incrementalUrl);
    EXPECT_EQ(agent.Info().appFull.url, c.fullUrl);
    EXPECT_EQ(agent.Info().versionCode, c.versionCode);
    // No reply here offers an engine, so engineAvailable must stay 0 whatever else is decided.
    EXPECT_EQ(agent.Info().engineAvailable, 0);
    EXPECT_EQ(work.Messages(), c.messages);
    // Notes appear only for a discarded element, which none of these rows contains.
    EXPECT_TRUE(run.notes.empty());
    // A withdrawn increment leaves nothing of itself behind.
    if (agent.Info().appIncremental.url.empty()) {
      EXPECT_EQ(agent.Info().appIncremental.md5, L"");
      // Checksums are checked only when the reply parsed and no package was offered. After a
      // result of 0, or with a full package accepted, the test does not look at them.
      if (c.result == 1 && !agent.Info().appAvailable) {
        EXPECT_TRUE(agent.Info().checksums.empty());
      }
    }
  }
}

// The checksum children keep their document order. Their element names (b, then a) and the order
// of their attributes do not matter, and a backslash in a path is kept as it stands.
TEST_F(ParseUpdateInfoTest, AcceptedIncrementKeepsItsChecksumsInOrder) {
  CDownloader agent(run);
  std::string reply = Reply(
      "<increment><url>u</url><md5>M</md5><checksum><b path=\"z\\b.dll\" checksum=\"B\"/>"
      "<a checksum=\"A\" path=\"a.exe\"/></checksum></increment>");
  // These are ASSERTs so that the indexed reads below never run past a shorter list.
  ASSERT_EQ(agent.ParseUpdateInfo(reply), 1);
  ASSERT_EQ(agent.Info().checksums.size(), 2u);
  EXPECT_EQ(agent.Info().checksums[0].path, L"z\\b.dll");
  EXPECT_EQ(agent.Info().checksums[0].checksum, L"B");
  EXPECT_EQ(agent.Info().checksums[1].path, L"a.exe");
  EXPECT_EQ(agent.Info().checksums[1].checksum, L"A");
  EXPECT_EQ(agent.Info().appIncremental.md5, L"M");
}

// The text is matched against "true" in any letter case. Other words and empty text produce no
// note.
TEST_F(ParseUpdateInfoTest, DiscardedInAnyCaseIsReported) {
  struct {
    const char* text;
    bool reported;
  } cases[] = {{"true", true}, {"TRUE", true}, {"tRuE", true}, {"yes", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    run.notes.clear();
    CDownloader agent(run);
    // Full() keeps the reply acceptable on its own, so availability can show that discarded
    // changes nothing else.
    agent.ParseUpdateInfo(Reply(std::string("<discarded>") + c.text + "</discarded>" + Full()));
    // A reported discard leaves exactly one note, the pair {2017, 0}. An unreported one leaves
    // none.
    EXPECT_EQ(run.notes, (c.reported ? Notes{{2017, 0}} : Notes{}));
    EXPECT_EQ(agent.Info().appAvailable, 1);  // nothing else depends on it
  }
}

TEST_F(ParseUpdateInfoTest, UnicodeTextsAreWidened) {
  CDownloader agent(run);
  agent.ParseUpdateInfo(Reply("<updatable>true</updatable><url>http://h/\xC3\xA9t\xC3\xA9.exe</url>"
                              "<md5>m</md5>"));
  EXPECT_EQ(agent.Info().appFull.url, L"http://h/\u00e9t\u00e9.exe");
}

// Reserving first avoids repeated regrowth when the pieces run to 100,000.
std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// 200 levels pass, but 300 exceed the 256 in the message. Byte counts are traced here: 100,000
// pieces of "<a>" are 300,000 bytes. "<u" plus 30,000 " a=''" plus "/>" is 2 + 150,000 + 2 =
// 150,004. The declaration (21 bytes) plus 25,000 eight-byte pieces is 200,021, with 50,001 tags
// and its one attribute. The last message's size is the body plus 158 bytes of markup, and its 12
// tags are update, pad and the five in Full(), each counted open and closed, except that update's
// closing tag comes after the refusal.
TEST_F(ParseUpdateInfoTest, HostileRepliesAreRefusedWithoutCrashing) {
  const char kNested[] = "update info nested deeper than 256 levels";
  const char kNoRoot[] = "no root element found in update info";
  struct {
    const char* name;
    std::string text;
    int32_t result;
    Messages messages;
  } cases[] = {
      {"200 levels", Repeat("<a>", 200) + Full(), 1, {kNoInc, kNoUpdatable}},
      {"300 levels", Repeat("<a>", 300) + Full(), 0, {kNested, kNoRoot}},
      {"100,000 levels", Repeat("<a>", 100000), 0,
       {"update info refused: 300000 bytes, 100000 tags, 0 attributes", kNoRoot}},
      // End tags that only look like ones, inside a declaration's quoted
      // value, 7,700 levels in 200 KB.
      {"end tags in a declaration", Repeat("<a><?xml version=\"></a>\"?>", 7700), 0,
       {kNested, kNoRoot}},
      // A broken UTF-8 lead byte makes the parser take the next "</a" as
      // part of the character.
      {"end tags eaten by broken UTF-8",
       "<?xml version=\"1.0\"?>" + Repeat("<a>\xF0</a>", 25000), 0,
       {"update info refused: 200021 bytes, 50001 tags, 1 attributes", kNoRoot}},
      {"one element with 30,000 attributes", "<u" + Repeat(" a=''", 30000) + "/>", 0,
       {"update info refused: 150004 bytes, 1 tags, 30000 attributes", kNoRoot}},
      {"larger than a reply can be",
       Reply(Full() + "<pad>" + std::string(kHttpLargestBody, 'x') + "</pad>"), 0,
       {"update info refused: 4194462 bytes, 12 tags, 0 attributes", kNoRoot}},
  };
  // Every refusal also logs the no-root message, so refused text is expected to end the same way
  // as text with no root element.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    work.ClearMessages();
    CDownloader agent(run);
    EXPECT_EQ(agent.ParseUpdateInfo(c.text), c.result);
    EXPECT_EQ(work.Messages(), c.messages);
    // After a result of 0, nothing may be left offered, not even the full package that parsed
    // before a later refusal.
    if (c.result == 0) {
      EXPECT_EQ(agent.Info().appAvailable, 0);
      EXPECT_EQ(agent.Info().useFullPackage, 0);
    }
  }
}

// A large but legitimate reply: 10,000 children of about 300 bytes each, about 3 MB in all, must
// not trip the tag or size limits.
TEST_F(ParseUpdateInfoTest, TenThousandListedFilesWithLongPathsStillPass) {
  std::string children;
  std::string folder(230, 'd');
  // 100000 + i keeps every file number at six digits. Each path is then 230 + "\\file" (5) + 6 +
  // ".dll" (4) = 245 characters, which the last check expects.
  for (int i = 0; i < 10000; ++i) {
    children += "<file path=\"" + folder + "\\file" + std::to_string(100000 + i) +
                ".dll\" checksum=\"" + kMd5Inc + "\"/>";
  }
  std::string text = Reply("<increment><url>http://h/inc.bin</url><md5>" + kMd5Inc +
                           "</md5><checksum>" + children + "</checksum></increment>");
  // This keeps the reply below the size refusal, so a failure here points at the tag or attribute
  // counts rather than the length.
  ASSERT_LT(text.size(), kHttpLargestBody);
  CDownloader agent(run);
  EXPECT_EQ(agent.ParseUpdateInfo(text), 1);
  EXPECT_EQ(agent.Info().appAvailable, 1);
  ASSERT_EQ(agent.Info().checksums.size(), 10000u);
  EXPECT_EQ(agent.Info().checksums.back().path.size(), 230u + 15u);
}

}  // namespace

}  // namespace zemora
