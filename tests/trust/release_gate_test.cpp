// The gate between a reply and its package request: the reply's offers
// matched with the signed statement of trust_cases.inc (version_code 187,
// an increment from 1.0.0.0 of 1234 bytes and a full package of 5678 bytes,
// both with MD5 "cdcd...").
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "trust/release_check.h"
#include "trust_cases.h"
#include "update/release_gate.h"

namespace zemora {

namespace {

const SignedReleaseParts& PartsOf(const char* name) {
  for (const SignedCase& c : kSignedCases) {
    if (std::strcmp(c.name, name) == 0) return c.parts;
  }
  ADD_FAILURE() << "no case " << name;
  return kSignedCases[0].parts;
}

const wchar_t kSignedMd5[] = L"CDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCD";
const wchar_t kOtherMd5[] = L"0123456789abcdef0123456789abcdef";

// A reply offering both packages as the statement signed them.
UpdateInfo BothOffered(const char* statement = "valid") {
  UpdateInfo info;
  info.appAvailable = 1;
  info.appIncremental = {L"http://h/inc.zzd", kSignedMd5};
  info.checksums = {{L"zemora.exe", kOtherMd5}};
  info.appFull = {L"http://h/full.exe", kSignedMd5};
  info.fullVersionCode = 187;
  info.incrementVersionCode = 187;
  info.versionCode = 187;
  info.signedRelease = PartsOf(statement);
  return info;
}

TrustContext Context(const char* installed = "1.0.0.0") {
  TrustContext context;
  ParseRootKeys(kTestRootKey, context.roots);
  context.channel = "stable";
  context.now = kCaseNow;
  context.hasInstalledVersion = installed != nullptr;
  if (installed) ParseVersion(std::string(installed), context.installedVersion);
  return context;
}

TEST(ReleaseGateTest, OffersAsSignedAreTakenWithWhatTheDownloadMustProduce) {
  UpdateInfo info = BothOffered();
  ReleaseGate gate = PassReleaseGate(info, Context());
  EXPECT_EQ(gate.report, 0);
  EXPECT_TRUE(gate.signedReply);
  EXPECT_EQ(info.appAvailable, 1);
  EXPECT_EQ(info.useFullPackage, 0);
  ASSERT_TRUE(gate.increment.present);
  EXPECT_EQ(gate.increment.size, 1234u);
  ASSERT_TRUE(gate.full.present);
  EXPECT_EQ(gate.full.size, 5678u);
  EXPECT_EQ(gate.full.sha256, "abababababababababababababababababababababababababababababababab");
}

TEST(ReleaseGateTest, EditedXmlBesideAValidStatementIsRefused) {
  struct {
    const char* name;
    void (*edit)(UpdateInfo&);
  } cases[] = {
      {"increment md5", [](UpdateInfo& i) { i.appIncremental.md5 = kOtherMd5; }},
      {"full md5", [](UpdateInfo& i) { i.appFull.md5 = kOtherMd5; }},
      {"root version_code", [](UpdateInfo& i) { i.fullVersionCode = 188; }},
      {"increment version_code", [](UpdateInfo& i) { i.incrementVersionCode = 186; }},
  };
  for (const auto& c : cases) {
    UpdateInfo info = BothOffered();
    c.edit(info);
    EXPECT_EQ(PassReleaseGate(info, Context()).report, 3045) << c.name;
  }
}

TEST(ReleaseGateTest, AnOfferTheStatementDoesNotCarryIsNotTaken) {
  // The statement carries no increment: the full package is what remains.
  UpdateInfo info = BothOffered("statement with the full package only");
  ReleaseGate gate = PassReleaseGate(info, Context());
  EXPECT_EQ(gate.report, 0);
  EXPECT_EQ(info.useFullPackage, 1);
  EXPECT_TRUE(info.appIncremental.url.empty());
  EXPECT_FALSE(gate.increment.present);
  EXPECT_TRUE(gate.full.present);

  // An increment for another base than the installed one: not taken either.
  info = BothOffered();
  gate = PassReleaseGate(info, Context("1.5.0.0"));
  EXPECT_EQ(gate.report, 0);
  EXPECT_EQ(info.useFullPackage, 1);
  EXPECT_FALSE(gate.increment.present);

  // Only an increment offered, and the statement has none: nothing is.
  info = BothOffered("statement with the full package only");
  info.appFull = UpdateItem();
  gate = PassReleaseGate(info, Context());
  EXPECT_EQ(gate.report, 0);
  EXPECT_EQ(info.appAvailable, 0);
}

TEST(ReleaseGateTest, TheRollbackRuleOnlyWhenSomethingIsOffered) {
  UpdateInfo info = BothOffered();
  EXPECT_EQ(PassReleaseGate(info, Context("3.0.0.0")).report, 3044);
  UpdateInfo nothing;
  nothing.signedRelease = PartsOf("valid");
  EXPECT_EQ(PassReleaseGate(nothing, Context("3.0.0.0")).report, 0);
}

TEST(ReleaseGateTest, ARefusedStatementIsRefusedWhateverTheOffers) {
  UpdateInfo info = BothOffered("expired");
  EXPECT_EQ(PassReleaseGate(info, Context()).report, 3041);
  info = BothOffered();
  info.signedRelease = SignedReleaseParts();
  TrustContext seen = Context();
  seen.remembered.signedSeen = true;
  EXPECT_EQ(PassReleaseGate(info, seen).report, 3046);
}

}  // namespace

}  // namespace zemora
