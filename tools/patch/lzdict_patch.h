// Patches in the third format, which suits major steps of programs: one raw
// LZMA stream that codes the new file with the old file as its preset
// dictionary. The decoder's window is one buffer of old + new bytes that
// starts holding the old file. Layout (little-endian):
//   0   8  magic "ZMLZDIC1"
//   8   8  old file size        16  8  new file size
//   24  4  CRC-32 of the new file
//   28  1  filter: 0 none, 1 x86 branch conversion of both files, undone on
//          the new one after decoding
//   29  5  LZMA properties; the dictionary covers old + new
//   34  the LZMA stream, ending with the end marker, and nothing after it
#pragma once

#include <string>

#include "patch_io.h"

const char kLzdictMagic[8] = {'Z', 'M', 'L', 'Z', 'D', 'I', 'C', '1'};

// `old` is open but not mapped: it is read into the front of the window.
bool DecodeLzdictPatch(MappedFile& old, const MappedFile& patch, OutputFile& output,
                       std::wstring& error);
