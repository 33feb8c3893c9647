// See windows.h beside this file.
#pragma once

#include <windows.h>

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define CO_E_NOTINITIALIZED (static_cast<HRESULT>(0x800401F0))

void CoUninitialize();
