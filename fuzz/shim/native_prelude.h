// Read before every source of the native build: Windows-only keywords that
// the shared headers use.
#pragma once

#define __declspec(x)

#include <cstdio>
// The wide fopen of the Windows runtime, over the native one.
FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
