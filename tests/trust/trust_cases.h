// The signed-release cases that make_trust_cases.py signs with the test keys
// at build time (trust_cases.inc).
#pragma once

#include <cstdint>

#include "trust/signed_release.h"

namespace zemora {

struct SignedCase {
  const char* name;
  int report;  // what CheckSignedRelease answers
  SignedReleaseParts parts;
  const char* channel;
  int seen;
  uint32_t epoch;
  uint64_t serial;
  bool requireSigned;
  bool noKeys;
};

struct OptionalVersion {
  bool present;
  const char* text;
};

struct RollbackCase {
  const char* name;
  int report;  // what CheckRollback answers
  const char* statementBase64;
  OptionalVersion installed;
  OptionalVersion highest;
};

#include "trust_cases.inc"

const char kTestRootKey[] = "7a426b4b2ba8122ef9d07be707b202117225799456724406b06f0b9a2c3f50b4";

}  // namespace zemora
