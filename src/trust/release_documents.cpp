/*
 * Reads the key list, release statement and renewal bodies into their structs. Each parser first
 * calls Split, which splits the lines, checks the exact header and refuses a duplicated
 * non-repeatable name. BodyReader then reads required numbers and versions and records the first
 * failure in the caller's why. Repeatable fields (key, channel, package) are gathered with
 * FieldValues, and each line is parsed from its blank-separated words.
 */
#include "trust/release_documents.h"

#include <cstring>

#include "trust/encoding.h"
#include "trust/signed_body.h"

namespace zemora {

namespace {

// Splits on every single blank: "a  b" gives "a", "", "b", and "" gives one empty word, so doubled
// blanks fail the word checks that follow.
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t start = 0;
  while (true) {
    size_t blank = text.find(' ', start);
    words.push_back(text.substr(start, blank - start));
    if (blank == std::string::npos) return words;
    start = blank + 1;
  }
}

// The one value of a field that occurs at most once; false when it is absent.
bool Single(const SignedBody& body, const char* name, std::string& value) {
  std::vector<std::string> values = FieldValues(body, name);
  // EachNameOnce ran in Split for every name read this way, so values[0] is the only value.
  if (values.empty()) return false;
  value = values[0];
  return true;
}

class BodyReader {
 public:
  // Holds references: body and why must outlive the reader.
  BodyReader(const SignedBody& body, std::string& why) : body(body), why(why) {}

  bool Number(const char* name, uint64_t largest, uint64_t& value) {
    std::string text;
    if (!Single(body, name, text)) return Fail(std::string("missing field: ") + name);
    if (!ParseCanonicalDecimal(text, largest, value)) return Fail(std::string("bad number: ") + name);
    return true;
  }

  bool VersionField(const char* name, Version& version) {
    std::string text;
    if (!Single(body, name, text)) return Fail(std::string("missing field: ") + name);
    if (!ParseVersion(text, version)) return Fail(std::string("bad version: ") + name);
    return true;
  }

  // Returns false so a parser can end with return reader.Fail(...).
  bool Fail(const std::string& reason) {
    why = reason;
    return false;
  }

 private:
  const SignedBody& body;
  std::string& why;
};

bool Split(const std::string& bytes, const char* header, const std::vector<std::string>& repeatable,
           SignedBody& body, std::string& why) {
  if (!SplitSignedBody(bytes, body, why)) return false;
  // Compared whole, format number included; the echo is cut to 80 characters.
  if (body.header != header) {
    why = "unknown header: " + body.header.substr(0, 80);
    return false;
  }
  return EachNameOnce(body, repeatable, why);
}

bool ParseListedKey(const std::string& text, ListedKey& key, bool& known, std::string& why) {
  std::vector<std::string> words = SplitWords(text);
  std::string bytes;
  uint64_t expires = 0;
  if (words.size() != 3 || !DecodeLowerHex(words[1], 32, bytes) ||
      !ParseCanonicalDecimal(words[2], UINT64_MAX, expires)) {
    why = "malformed key line";
    return false;
  }
  // A role a later format brings is no role this reader may use.
  known = words[0] == "release" || words[0] == "online";
  // An unknown role maps to Release here, but known is false, so ParseKeyList drops it; a
  // malformed line of any role still refuses the list.
  key.role = words[0] == "online" ? KeyRole::Online : KeyRole::Release;
  std::memcpy(key.publicKey.data(), bytes.data(), 32);
  key.expires = expires;
  return true;
}

bool ParsePackage(const std::string& text, StatementPackage& package, std::string& why) {
  std::vector<std::string> words = SplitWords(text);
  // Set first so every false below carries it.
  why = "malformed package line";
  if (words.size() != 5) return false;
  // Words are kind, base version, sha256, size and md5, e.g. "full - <64 digits> 1024 <32
  // digits>"; a full package must give "-" as base.
  if (words[0] == "increment") {
    package.increment = true;
    if (!ParseVersion(words[1], package.base)) return false;
  } else if (words[0] != "full" || words[1] != "-") {
    return false;
  }
  if (!IsLowerHex(words[2], 64) || !IsLowerHex(words[4], 32) ||
      !ParseCanonicalDecimal(words[3], UINT64_MAX, package.size)) {
    return false;
  }
  package.sha256 = words[2];
  package.md5 = words[4];
  return true;
}

}  // namespace

bool ParseKeyList(const std::string& bytes, KeyList& list, std::string& why) {
  list = KeyList();
  SignedBody body;
  if (!Split(bytes, "zemora-key-list 1", {"key"}, body, why)) return false;
  BodyReader reader(body, why);
  uint64_t epoch = 0;
  // Bounded by UINT32_MAX so the cast below keeps the value.
  if (!reader.Number("epoch", UINT32_MAX, epoch)) return false;
  list.epoch = static_cast<uint32_t>(epoch);
  std::vector<std::string> keys = FieldValues(body, "key");
  // At least one key line is required, yet a list whose keys all have unknown roles parses with no
  // keys, and then no signer is listed.
  if (keys.empty()) return reader.Fail("missing field: key");
  for (const std::string& text : keys) {
    ListedKey key;
    bool known = false;
    if (!ParseListedKey(text, key, known, why)) return false;
    if (known) list.keys.push_back(key);
  }
  return true;
}

bool ParseReleaseStatement(const std::string& bytes, ReleaseStatement& statement,
                           std::string& why) {
  statement = ReleaseStatement();
  SignedBody body;
  if (!Split(bytes, "zemora-release 1", {"channel", "package"}, body, why)) return false;
  BodyReader reader(body, why);
  statement.channels = FieldValues(body, "channel");
  if (statement.channels.empty()) return reader.Fail("missing field: channel");
  uint64_t code = 0;
  if (!reader.VersionField("version", statement.version) ||
      !reader.Number("version_code", INT32_MAX, code) ||
      !reader.Number("issued", UINT64_MAX, statement.issued) ||
      !reader.Number("expires", UINT64_MAX, statement.expires) ||
      !reader.Number("serial", UINT64_MAX, statement.serial)) {
    return false;
  }
  // version_code was bounded by INT32_MAX, so this cast keeps the value.
  statement.versionCode = static_cast<int32_t>(code);
  std::string text;
  // Single only tests presence here; VersionField reads the value again and reports a bad one.
  if (Single(body, "min_version", text)) {
    if (!reader.VersionField("min_version", statement.minVersion)) return false;
    statement.hasMinVersion = true;
  }
  if (Single(body, "downgrade", text)) {
    // Only "0" or "1"; absent means no downgrade.
    if (text != "0" && text != "1") return reader.Fail("bad value: downgrade");
    statement.downgrade = text == "1";
  }
  std::vector<std::string> packages = FieldValues(body, "package");
  if (packages.empty()) return reader.Fail("missing field: package");
  for (const std::string& line : packages) {
    StatementPackage package;
    if (!ParsePackage(line, package, why)) return false;
    statement.packages.push_back(package);
  }
  return true;
}

bool ParseRenewal(const std::string& bytes, Renewal& renewal, std::string& why) {
  renewal = Renewal();
  SignedBody body;
  if (!Split(bytes, "zemora-renewal 1", {}, body, why)) return false;
  BodyReader reader(body, why);
  // The hash must be 64 lowercase digits, the form Sha256Hex returns.
  if (!Single(body, "statement_sha256", renewal.statementSha256) ||
      !IsLowerHex(renewal.statementSha256, 64)) {
    return reader.Fail("missing or bad field: statement_sha256");
  }
  // Short-circuits on the first missing or bad number, leaving why from that field.
  return reader.Number("issued", UINT64_MAX, renewal.issued) &&
         reader.Number("expires", UINT64_MAX, renewal.expires) &&
         reader.Number("serial", UINT64_MAX, renewal.serial);
}

}  // namespace zemora
