// Runs a job with at least the stack it asks for: on the calling thread when
// its stack has that much left, else on a thread of its own whose stack is
// reserved to order. For recursive code (TinyXML parses and frees elements
// recursively) whose depth the caller has bounded.
#pragma once

#include <cstddef>

namespace zemora {

enum BigStackResult {
  kBigStackDone = 0,
  kBigStackNoThread = 1,    // the thread could not be made (address space)
  kBigStackNoMemory = 2,    // the job ran out of memory
};

BigStackResult RunWithStack(size_t stackBytes, void (*job)(void*), void* argument);

}  // namespace zemora
