// Read before every source of the native build: Windows-only keywords that
// the shared headers use.
#pragma once

#define __declspec(x)
