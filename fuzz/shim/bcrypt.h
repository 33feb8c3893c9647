// The BCrypt declarations that base/handles.h names; the fuzzed code hashes
// nothing through them (see native/trust_native.cpp).
#pragma once

#include <cstdint>

using NTSTATUS = int32_t;
using BCRYPT_HASH_HANDLE = void*;

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash);
