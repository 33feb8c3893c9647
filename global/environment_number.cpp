#include "environment_number.h"

unsigned long long NumberFromEnvironment(const wchar_t* name, unsigned long long fallback) {
  wchar_t text[24];
  DWORD n = GetEnvironmentVariableW(name, text, 24);
  // Nineteen digits cannot overflow 64 bits.
  if (n == 0 || n > 19) return fallback;
  unsigned long long value = 0;
  for (DWORD i = 0; i < n; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return fallback;
    value = value * 10 + static_cast<unsigned>(text[i] - L'0');
  }
  return value;
}

DWORD SecondsFromEnvironment(const wchar_t* name, DWORD fallback) {
  unsigned long long value = NumberFromEnvironment(name, fallback);
  // Beyond a day is a typo, and would overflow the milliseconds.
  return value == 0 || value > 1000000 ? fallback : static_cast<DWORD>(value);
}
