/* The two symbols libsodium's helpers reach for that live in its start-up
 * code (core.c), which would drag in every primitive's CPU dispatch. Neither
 * is called on the verification path: the secure allocator wants random
 * canaries, and misuse aborts as it does in the library itself. */
#include <stdlib.h>

#include "core.h"
#include "randombytes.h"
#include "randombytes_sysrandom.h"

void sodium_misuse(void) { abort(); }

void randombytes_buf(void* const buf, const size_t size) {
  randombytes_sysrandom_implementation.buf(buf, size);
}
