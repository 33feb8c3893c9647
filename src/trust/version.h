// Application versions: four dot-separated decimal numbers, compared number
// by number ("2.0.0.10" is above "2.0.0.9").
#pragma once

#include <cstdint>
#include <string>

namespace zemora {

struct Version {
  uint32_t parts[4] = {0, 0, 0, 0};
};

// Each number unsigned decimal without sign or leading zeros. False on
// anything else (a registry value typed by hand is not a version).
bool ParseVersion(const std::string& text, Version& version);
bool ParseVersion(const std::wstring& text, Version& version);

// Negative, zero or positive as `a` is below, equal to or above `b`.
int CompareVersions(const Version& a, const Version& b);

std::string VersionText(const Version& version);

}  // namespace zemora
