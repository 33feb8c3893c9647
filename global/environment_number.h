// Limits that tests and operators may set through the environment.
#pragma once

#include <windows.h>

// A count of seconds, or `fallback` when the variable is absent, zero or
// not a plain number.
DWORD SecondsFromEnvironment(const wchar_t* name, DWORD fallback);
// A plain decimal number, zero allowed, or `fallback` when the variable is
// absent or not such a number.
unsigned long long NumberFromEnvironment(const wchar_t* name, unsigned long long fallback);
