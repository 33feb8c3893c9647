// Update.xml: the service's reply saved byte for byte for a relaunched
// updater, and read back by it.
#pragma once

#include <string>

namespace zemora {

// The whole file, or empty when it cannot be opened or read, or is larger
// than any reply can be.
std::string ReadUpdateInfoText(const std::wstring& path);
// Writes `text` to `path`; 1 when written whole, else 0. An empty text is
// no update info and writes nothing.
int WriteUpdateInfoText(const std::wstring& path, const std::string& text);

}  // namespace zemora
