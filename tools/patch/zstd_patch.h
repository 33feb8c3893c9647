// Patches in the first format: Zstandard frames made with the old file as
// the reference prefix (`zstd --patch-from=OLD NEW -o PATCH`). Any patch that
// does not start with another format's magic is taken as one.
#pragma once

#include <string>

#include "patch_io.h"

bool DecodeZstdPatch(const MappedFile& old, const MappedFile& patch, OutputFile& output,
                     std::wstring& error);
