/*
 * Applies the reply's rules to a parsed TinyXML tree and fills an UpdateInfoParse.
 * ReadUpdateInfoRoot first defaults to the full package. It then lets ReadIncrement offer an
 * increment, which clears that default only when the increment is complete. Next it reads the
 * discarded flag and lets ReadFullPackage set the result and decide whether the full package is
 * offered. Last, it copies the signed_release parts without checking them. The increment must come
 * first, because the full package's incomplete paths return info.appAvailable, so an increment
 * alone still yields result 1.
 */
#include "update/update_info_rules.h"

#include <tinyxml.h>

#include <cstdint>
#include <cstring>

#include "base/text.h"
#include "log/log.h"
#include "update/updater_version.h"

namespace zemora {

namespace {

// The element's text when its first child is a text node, else null.
const char* TextOf(const TiXmlElement* element) { return element ? element->GetText() : nullptr; }

bool HasNonEmptyText(const TiXmlElement* element) {
  const char* text = TextOf(element);
  return text && *text;
}

// Read as the C library reads an integer (leading blanks, a sign, digits up
// to the first other character; 0 when no number begins), clamped to 32 bits
// instead of overflowing.
int32_t ReadDecimal(const char* text) {
  // Example: "  -42abc" skips the blanks, takes the sign and stops at 'a', giving -42;
  // "99999999999" gives INT32_MAX and "-99999999999" gives INT32_MIN.
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const int64_t kBeyond = static_cast<int64_t>(INT32_MAX) + 1;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Capping at INT32_MAX + 1 keeps the int64 from overflowing on long runs of digits and leaves
    // INT32_MIN exactly reachable for negatives.
    if (value > kBeyond) value = kBeyond;
  }
  if (negative) return static_cast<int32_t>(-value);
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

bool IsWord(const char* text, const char* word) {
  // Compared ignoring case, so "FALSE" or "True" count; a missing text never matches.
  return text && EqualsIgnoreCase(std::string(text), std::string(word));
}

bool TakeChecksums(const TiXmlElement& checksum, UpdateInfo& info) {
  // Starts from an empty list, and any child lacking either attribute empties it again, so the
  // list holds all the children or none.
  info.checksums.clear();
  for (const TiXmlElement* file = checksum.FirstChildElement(); file;
       file = file->NextSiblingElement()) {
    const char* path = file->Attribute("path");
    const char* sum = file->Attribute("checksum");
    if (!path || !sum) {
      Log(Error, "path or checksum attribute invalid under checksum node");
      info.checksums.clear();
      return false;
    }
    info.checksums.push_back({Utf8ToWide(path), Utf8ToWide(sum)});
  }
  return true;
}

void ReadIncrement(const TiXmlElement& root, bool updateInfoGiven, UpdateInfo& info) {
  const TiXmlElement* increment = root.FirstChildElement("increment");
  if (!increment) {
    Log(Error, "no increment element found");
    return;
  }
  const char* name = TextOf(increment->FirstChildElement("version_name"));
  // A missing version_name is accepted; only a present one that differs from kUpdaterVersionName,
  // compared case-sensitively, rejects the increment.
  if (name && std::strcmp(name, kUpdaterVersionName) != 0) {
    Log(Error, "version_name under increment not match: %s vs %s", name, kUpdaterVersionName);
    return;
  }
  const char* code = TextOf(increment->FirstChildElement("version_code"));
  if (code) {
    int32_t number = ReadDecimal(code);
    // Recorded for the signed check before the comparison, so it is kept even when the increment
    // is then refused as not newer.
    info.incrementVersionCode = number;
    // Example: with kUpdaterVersionCode 180, an offered 180 is refused and 181 is accepted; a
    // saved reply (updateInfoGiven) is taken at any number.
    if (!updateInfoGiven && number <= kUpdaterVersionCode) {
      Log(Error, "version_code under increment not match: %d <= %d", number, kUpdaterVersionCode);
      return;
    }
    info.versionCode = number;
  }
  const TiXmlElement* url = increment->FirstChildElement("url");
  if (!HasNonEmptyText(url)) {
    Log(Error, "url element under increment not found or invalid");
    return;
  }
  info.appIncremental.url = Utf8ToWide(url->GetText());
  const TiXmlElement* md5 = increment->FirstChildElement("md5");
  if (!HasNonEmptyText(md5)) {
    Log(Error, "md5 element under increment not found or invalid");
    // Each failure after the url was stored clears what was filled, so appIncremental ends either
    // whole or empty.
    info.appIncremental.url.clear();
    return;
  }
  info.appIncremental.md5 = Utf8ToWide(md5->GetText());
  const TiXmlElement* checksum = increment->FirstChildElement("checksum");
  if (!checksum) {
    Log(Error, "checksum element under increment not found");
    info.appIncremental = UpdateItem();
    return;
  }
  // An increment counts as available only with a non-empty and fully valid checksum list; only
  // then does useFullPackage drop to 0.
  if (TakeChecksums(*checksum, info) && !info.checksums.empty()) {
    info.appAvailable = 1;
    info.useFullPackage = 0;
  } else {
    info.appIncremental = UpdateItem();
  }
}

int32_t ReadFullPackage(const TiXmlElement& root, bool updateInfoGiven, UpdateInfo& info) {
  const TiXmlElement* updatable = root.FirstChildElement("updatable");
  if (!updatable) {
    Log(Error, "no updatable element found");
    // Without an updatable element, or when it says false, the result is 1 even though no full
    // package is offered.
    return 1;
  }
  if (IsWord(TextOf(updatable), "false")) {
    Log(Error, "updatable is false");
    return 1;
  }
  const TiXmlElement* url = root.FirstChildElement("url");
  if (!url) {
    Log(Error, "no url element found");
    // These paths return what ReadIncrement already set, so a reply with only a good increment
    // still gives 1, and one with neither gives 0.
    return info.appAvailable;
  }
  if (!HasNonEmptyText(url)) {
    Log(Error, "url element is invalid");
    return info.appAvailable;
  }
  info.appFull.url = Utf8ToWide(url->GetText());
  const TiXmlElement* md5 = root.FirstChildElement("md5");
  if (!HasNonEmptyText(md5)) {
    Log(Error, md5 ? "md5 element is invalid" : "no md5 element found");
    info.appFull.url.clear();
    return info.appAvailable;
  }
  info.appFull.md5 = Utf8ToWide(md5->GetText());
  const char* code = TextOf(root.FirstChildElement("version_code"));
  if (code) {
    int32_t number = ReadDecimal(code);
    info.fullVersionCode = number;
    // A full version that is not newer gives result 1 with appFull filled but appAvailable
    // untouched, so the increment alone decides whether anything is available.
    if (!updateInfoGiven && number <= kUpdaterVersionCode) {
      Log(Error, "update version_code is smaller than current version");
      return 1;
    }
    // Read after the increment's, so when both pass, versionCode holds the full package's
    // version_code.
    info.versionCode = number;
  }
  info.appAvailable = 1;
  return 1;
}

// A part's attributes and text as they are; the signed check decides.
void ReadSignedPart(const TiXmlElement& parent, const char* name, SignedPart& part,
                    bool& malformed) {
  const TiXmlElement* element = parent.FirstChildElement(name);
  if (!element) return;
  // A second element of the same name marks the parts malformed, but only the first one is copied.
  if (element->NextSiblingElement(name)) malformed = true;
  part.present = true;
  const char* signer = element->Attribute("signer");
  const char* signature = element->Attribute("signature");
  const char* text = TextOf(element);
  // Missing attributes or text become empty strings; present records only that the element
  // existed.
  part.signer = signer ? signer : "";
  part.signature = signature ? signature : "";
  part.text = text ? text : "";
}

void ReadSignedRelease(const TiXmlElement& root, SignedReleaseParts& parts) {
  const TiXmlElement* element = root.FirstChildElement("signed_release");
  if (!element) return;
  parts.present = true;
  if (element->NextSiblingElement("signed_release")) parts.malformed = true;
  ReadSignedPart(*element, "key_list", parts.keyList, parts.malformed);
  ReadSignedPart(*element, "statement", parts.statement, parts.malformed);
  ReadSignedPart(*element, "renewal", parts.renewal, parts.malformed);
}

}  // namespace

void ReadUpdateInfoRoot(const TiXmlElement& root, bool updateInfoGiven, UpdateInfoParse& parse) {
  // Defaults to the full package; only a complete increment in ReadIncrement sets this back to 0.
  parse.info.useFullPackage = 1;
  ReadIncrement(root, updateInfoGiven, parse.info);
  parse.discarded = IsWord(TextOf(root.FirstChildElement("discarded")), "true");
  parse.result = ReadFullPackage(root, updateInfoGiven, parse.info);
  ReadSignedRelease(root, parse.info.signedRelease);
}

}  // namespace zemora
