// Patches in the second format, which suits code whose branch targets all
// moved a little: a list of (add, copy, seek) steps and two byte streams.
// "add" bytes are the old file's bytes plus the difference stream's, byte by
// byte or, for x86 displacements, as 32-bit numbers (delta_words.h); "copy"
// bytes come from the extra stream; "seek" moves the position in
// the old file. Each stream is raw LZMA. Layout (little-endian):
//   0   8  magic "ZMDELTA1"
//   8   8  old file size        16  8  new file size
//   24  4  CRC-32 of the new file
//   28  3 x (8 raw size, 8 packed size, 5 LZMA properties): control,
//          difference, extra
//   91  the three packed streams, in that order, and nothing after them
// The control stream holds LEB128 numbers, three per step; seek is zigzag.
#pragma once

#include <string>

#include "patch_io.h"

const char kDeltaMagic[8] = {'Z', 'M', 'D', 'E', 'L', 'T', 'A', '1'};

bool DecodeDeltaPatch(const MappedFile& old, const MappedFile& patch, OutputFile& output,
                      std::wstring& error);
