// The signed-release checks in order, on bodies signed with the test keys
// (trust_cases.inc, made by make_trust_cases.py), and the strict readers
// beneath them.
#include <gtest/gtest.h>

#include <string>

#include "trust/encoding.h"
#include "trust/release_check.h"
#include "trust_cases.h"
#include "trust/release_documents.h"
#include "trust/signed_body.h"
#include "trust/version.h"

namespace zemora {

namespace {

// Each generated case brings its own context (keys, channel, remembered state), so one table runs
// every step of CheckSignedRelease.
TEST(SignedReleaseCheckTest, EachCaseEndsInItsReportCode) {
  std::vector<PublicKey> roots;
  ASSERT_TRUE(ParseRootKeys(kTestRootKey, roots));
  for (const SignedCase& c : kSignedCases) {
    TrustContext context;
    // A noKeys case leaves roots empty, so the statement is checked with no root to trust.
    if (!c.noKeys) context.roots = roots;
    context.requireSigned = c.requireSigned;
    context.channel = c.channel;
    context.now = kCaseNow;
    // The remembered seen flag, key epoch and statement serial are what the check compares the
    // case's statement against.
    context.remembered.signedSeen = c.seen != 0;
    context.remembered.keyEpoch = c.epoch;
    context.remembered.statementSerial = c.serial;
    TrustVerdict verdict = CheckSignedRelease(c.parts, context);
    EXPECT_EQ(verdict.report, c.report) << c.name << ": " << verdict.why;
    // signedReply is expected only when the case carries signed parts, keys were given and the
    // check answered 0.
    bool signedAndTrusted = c.parts.present && !c.noKeys;
    EXPECT_EQ(verdict.signedReply, signedAndTrusted && c.report == 0) << c.name;
  }
}

TEST(SignedReleaseCheckTest, ARenewalStandsInForExpiryAndSerial) {
  std::vector<PublicKey> roots;
  ASSERT_TRUE(ParseRootKeys(kTestRootKey, roots));
  TrustContext context;
  context.roots = roots;
  context.channel = "stable";
  context.now = kCaseNow;
  const SignedCase& plain = kSignedCases[0];
  const SignedCase& renewed = kSignedCases[4];
  // The case is picked by position, and its name is checked so that a reordered generated table
  // fails here and does not test the wrong case.
  ASSERT_STREQ(renewed.name, "renewal by the online key");
  TrustVerdict before = CheckSignedRelease(plain.parts, context);
  TrustVerdict after = CheckSignedRelease(renewed.parts, context);
  // Without a renewal, the verdict's serial is the statement's own. The renewal replaces both the
  // serial and the expiry, while the statement's contents (version code, packages) stay as signed.
  EXPECT_EQ(before.serial, before.statement.serial);
  EXPECT_EQ(after.serial, kCaseNow);
  EXPECT_GT(after.expires, before.expires);
  EXPECT_EQ(after.epoch, 3u);
  EXPECT_EQ(after.statement.versionCode, 187);
  ASSERT_EQ(after.statement.packages.size(), 2u);
  EXPECT_TRUE(after.statement.packages[0].increment);
  EXPECT_EQ(after.statement.packages[1].size, 5678u);
}

TEST(SignedReleaseCheckTest, TheRollbackRule) {
  for (const RollbackCase& c : kRollbackCases) {
    std::string body;
    // Both reads are asserted so that a bad table entry stops the case before the rule itself is
    // judged.
    ASSERT_TRUE(DecodeBase64(c.statementBase64, body)) << c.name;
    ReleaseStatement statement;
    std::string why;
    ASSERT_TRUE(ParseReleaseStatement(body, statement, why)) << c.name << ": " << why;
    TrustContext context;
    context.hasInstalledVersion = c.installed.present;
    // The installed version and the remembered highest version are each parsed only when present;
    // the has-flags tell CheckRollback which of them to use.
    if (c.installed.present) ASSERT_TRUE(ParseVersion(std::string(c.installed.text), context.installedVersion));
    context.remembered.hasHighestVersion = c.highest.present;
    if (c.highest.present) {
      ASSERT_TRUE(ParseVersion(std::string(c.highest.text), context.remembered.highestVersion));
    }
    EXPECT_EQ(CheckRollback(statement, context, why), c.report) << c.name;
  }
}

TEST(TrustEncodingTest, Base64HasOneSpellingPerByteString) {
  struct {
    const char* text;
    bool ok;
    const char* bytes;
  } cases[] = {
      {"", true, ""},          {"Zg==", true, "f"},   {"Zm8=", true, "fo"},
      {"Zm9v", true, "foo"},   {"Zm9vYg==", true, "foob"},
      {"Zh==", false, ""},     // a non-zero bit the padding drops
      {"Zm9=", false, ""},     {"Zg", false, ""},     {"Zg=", false, ""},
      {"Zg==Zg==", false, ""}, {"Z g==", false, ""},  {"Zm9v\n", false, ""},
      {"Zm-v", false, ""},     {"Zm_v", false, ""},   {"====", false, ""},
      {"Z===", false, ""},
  };
  // A byte string has exactly one accepted spelling. For example, "Zm8=" decodes to "fo" because
  // '8' (60) ends in two zero bits. "Zm9=" fails because '9' (61) leaves a set bit that the
  // padding would drop.
  for (const auto& c : cases) {
    std::string bytes;
    EXPECT_EQ(DecodeBase64(c.text, bytes), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

TEST(TrustEncodingTest, NumbersAndHexAreCanonical) {
  uint64_t value = 0;
  // The upper bound is a parameter: 4294967296 passes the 64-bit limit but not UINT32_MAX. One
  // past UINT64_MAX must be refused, not wrapped.
  EXPECT_TRUE(ParseCanonicalDecimal("0", UINT64_MAX, value));
  EXPECT_TRUE(ParseCanonicalDecimal("18446744073709551615", UINT64_MAX, value));
  EXPECT_EQ(value, UINT64_MAX);
  EXPECT_FALSE(ParseCanonicalDecimal("18446744073709551616", UINT64_MAX, value));
  EXPECT_FALSE(ParseCanonicalDecimal("4294967296", UINT32_MAX, value));
  for (const char* bad : {"", "01", "+1", "-1", " 1", "1 ", "1e3", "0x10"}) {
    EXPECT_FALSE(ParseCanonicalDecimal(bad, UINT64_MAX, value)) << bad;
  }
  std::string bytes;
  // The second argument is a byte count, so exactly 4 lowercase digits are needed. "00f" is too
  // short, and uppercase is a second spelling and is refused.
  EXPECT_TRUE(DecodeLowerHex("00ff", 2, bytes));
  EXPECT_EQ(bytes, std::string("\x00\xff", 2));
  EXPECT_FALSE(DecodeLowerHex("00FF", 2, bytes));
  EXPECT_FALSE(DecodeLowerHex("00f", 2, bytes));
  EXPECT_FALSE(DecodeLowerHex("00fg", 2, bytes));
}

TEST(TrustVersionTest, FourCanonicalNumbersComparedAsNumbers) {
  Version a;
  Version b;
  ASSERT_TRUE(ParseVersion(std::string("2.0.0.10"), a));
  ASSERT_TRUE(ParseVersion(std::string("2.0.0.9"), b));
  // Parts compare as numbers: 10 > 9, although the text "10" sorts before "9".
  EXPECT_GT(CompareVersions(a, b), 0);
  EXPECT_LT(CompareVersions(b, a), 0);
  EXPECT_EQ(CompareVersions(a, a), 0);
  EXPECT_EQ(VersionText(a), "2.0.0.10");
  // Each part may reach the 32-bit maximum; the wide-string overload follows the same rules.
  ASSERT_TRUE(ParseVersion(std::wstring(L"4294967295.0.0.1"), a));
  for (const char* bad : {"", "1.0.0", "1.0.0.0.0", "1..0.0", "01.0.0.0", "1.0.0.0 ", "1.0.0.-1",
                          "1.0.0.4294967296", "1.0.0.a"}) {
    EXPECT_FALSE(ParseVersion(std::string(bad), a)) << bad;
  }
}

TEST(SignedBodyTest, LinesAreStrict) {
  struct {
    const char* body;
    bool ok;
  } cases[] = {
      {"h 1\na=1\nb=\n", true},
      {"h 1\n", true},
      {"h 1\na=1", false},       // no final line break
      {"h 1\r\na=1\r\n", false},
      {"h 1\n\n", false},        // an empty line
      {"h 1\na\n", false},
      {"h 1\n=1\n", false},
      {"h 1\na =1\n", false},
      {"h 1\na= 1\n", false},
      {"h 1\nA=1\n", false},
      {"h 1\na=1\tb\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SignedBody body;
    std::string why;
    // A body is a header line, then name=value lines, each ended by a lone "\n". Empty values
    // pass; CR, empty lines, spaces around '=', uppercase names and tabs do not.
    EXPECT_EQ(SplitSignedBody(c.body, body, why), c.ok) << c.body << ": " << why;
  }
  SignedBody body;
  std::string why;
  // A body of kLargestSignedBody bytes plus its header is over the size limit.
  EXPECT_FALSE(SplitSignedBody("h 1\n" + std::string(kLargestSignedBody, 'a') + "\n", body, why));
  ASSERT_TRUE(SplitSignedBody("h 1\nkey=1\nkey=2\nx=1\nx=2\n", body, why));
  // Repeated names pass only when they are listed; with just "key" listed, the repeated x fails.
  EXPECT_TRUE(EachNameOnce(body, {"key", "x"}, why));
  EXPECT_FALSE(EachNameOnce(body, {"key"}, why));
}

TEST(SignedBodyTest, KeyListAndRenewalFields) {
  std::string key(64, 'a');
  KeyList list;
  std::string why;
  // A key list needs version 1, exactly one 32-bit epoch and at least one "key=" line with a role,
  // 64 lowercase hex digits and a number, each separated by a single space.
  EXPECT_TRUE(ParseKeyList("zemora-key-list 1\nepoch=0\nkey=online " + key + " 5\n", list, why));
  EXPECT_EQ(list.keys.size(), 1u);
  for (const std::string& bad :
       {std::string("zemora-key-list 1\nepoch=1\n"),  // no key
        "zemora-key-list 1\nkey=online " + key + " 5\n",  // no epoch
        "zemora-key-list 1\nepoch=1\nepoch=1\nkey=online " + key + " 5\n",
        "zemora-key-list 1\nepoch=4294967296\nkey=online " + key + " 5\n",
        "zemora-key-list 1\nepoch=1\nkey=online " + key + "\n",
        "zemora-key-list 1\nepoch=1\nkey=online " + std::string(64, 'A') + " 5\n",
        "zemora-key-list 1\nepoch=1\nkey=online  " + key + " 5\n",
        "zemora-key-list 2\nepoch=1\nkey=online " + key + " 5\n"}) {
    EXPECT_FALSE(ParseKeyList(bad, list, why)) << bad;
  }
  Renewal renewal;
  EXPECT_TRUE(ParseRenewal("zemora-renewal 1\nstatement_sha256=" + key +
                               "\nissued=1\nexpires=2\nserial=3\n",
                           renewal, why));
  // A renewal without its serial line is refused.
  EXPECT_FALSE(ParseRenewal("zemora-renewal 1\nstatement_sha256=" + key + "\nissued=1\nexpires=2\n",
                            renewal, why));
}

}  // namespace

}  // namespace zemora
