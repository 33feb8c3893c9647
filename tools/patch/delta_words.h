// The delta format's one rule about x86 code, shared by its encoder and its
// decoder: inside an add step, where the old file's bytes start an
// instruction with a 32-bit displacement (a relative call or jump, a
// conditional jump, or an operand addressed relative to the instruction
// pointer), the four displacement bytes are added as one little-endian
// 32-bit number instead of byte by byte. When code moves, those numbers
// change by small amounts, which byte-wise differences would smear with
// borrows. The rule looks at the old file only, so both sides agree.
#pragma once

#include <cstddef>

namespace delta_words {

// Opcodes whose ModRM byte may address memory relative to the instruction.
inline bool TakesModRm(unsigned char op) {
  static const unsigned char kOps[] = {
      0x01, 0x03, 0x09, 0x0B, 0x13, 0x1B, 0x21, 0x23, 0x29, 0x2B, 0x31, 0x33, 0x38,
      0x39, 0x3A, 0x3B, 0x63, 0x80, 0x81, 0x83, 0x84, 0x85, 0x87, 0x88, 0x89, 0x8A,
      0x8B, 0x8D, 0x8F, 0xC6, 0xC7, 0xD8, 0xD9, 0xDC, 0xDD, 0xF6, 0xF7, 0xFF};
  for (unsigned char known : kOps) {
    if (op == known) return true;
  }
  return false;
}

// Where the displacement of an instruction starting at old[i] begins,
// counted from i (1 to 3), or 0 when none does; `length` bytes are readable
// from old[0], and the whole displacement must lie within them.
inline size_t DisplacementAt(const unsigned char* old, size_t i, size_t length) {
  const unsigned char op = old[i];
  if ((op == 0xE8 || op == 0xE9) && i + 5 <= length) return 1;
  if (op == 0x0F && i + 6 <= length && (old[i + 1] & 0xF0) == 0x80) return 2;
  if ((op & 0xF0) == 0x40 && i + 7 <= length && (old[i + 2] & 0xC7) == 0x05 &&
      TakesModRm(old[i + 1])) {
    return 3;  // REX prefix, opcode, ModRM
  }
  if (i + 6 <= length && (old[i + 1] & 0xC7) == 0x05 && TakesModRm(op)) return 2;
  return 0;
}

}  // namespace delta_words
