// The three signed bodies of a release, read strictly: the key list (signed
// by a root key), the release statement (signed by a release key) and the
// renewal (signed by an online or release key).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "trust/version.h"

namespace zemora {

using PublicKey = std::array<uint8_t, 32>;

enum class KeyRole { Release, Online };

struct ListedKey {
  KeyRole role = KeyRole::Release;
  PublicKey publicKey{};
  uint64_t expires = 0;  // Unix seconds after which the key signs nothing
};

struct KeyList {
  uint32_t epoch = 0;
  std::vector<ListedKey> keys;
};

struct StatementPackage {
  bool increment = false;
  Version base;        // increments only
  std::string sha256;  // lowercase hexadecimal
  uint64_t size = 0;
  std::string md5;  // lowercase hexadecimal
};

struct ReleaseStatement {
  std::vector<std::string> channels;
  Version version;
  int32_t versionCode = 0;
  bool hasMinVersion = false;
  Version minVersion;
  bool downgrade = false;
  uint64_t issued = 0;
  uint64_t expires = 0;
  uint64_t serial = 0;
  std::vector<StatementPackage> packages;
};

struct Renewal {
  std::string statementSha256;  // lowercase hexadecimal
  uint64_t issued = 0;
  uint64_t expires = 0;
  uint64_t serial = 0;
};

// Each false sets `why`: an unknown header, a malformed line or value, a
// duplicated name, or a required field missing. Unknown names are ignored.
bool ParseKeyList(const std::string& bytes, KeyList& list, std::string& why);
bool ParseReleaseStatement(const std::string& bytes, ReleaseStatement& statement, std::string& why);
bool ParseRenewal(const std::string& bytes, Renewal& renewal, std::string& why);

}  // namespace zemora
