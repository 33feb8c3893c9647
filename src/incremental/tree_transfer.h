// What the shell's file operation does, by plain file calls, for trees whose
// paths it cannot take: the shell copies every path into a buffer of
// MAX_PATH characters, the extended-length form included.
#pragma once

#include <string>

namespace zemora {

// Whether the shell can copy or move `source` (a file, a folder, or a folder
// followed by "*" for its contents) into the folder `target`: every path it
// would read or write, the two given ones included, is shorter than MAX_PATH.
bool FitsTheShell(const std::wstring& source, const std::wstring& target);

// Copies or moves `source` into the folder `target` as the shell would
// (folders, empty ones too, created as needed; files replaced; a move removes
// the folders it emptied), by file calls that take any length. Links are
// neither followed nor carried. 0, or the first system error, where it stops.
unsigned long TransferTree(const std::wstring& source, const std::wstring& target, bool move);

}  // namespace zemora
