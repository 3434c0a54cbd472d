// The module's hex codec alone, for the instruction counts of
// bench/insn-mips.sh: encodes SIZE bytes (or decodes their 2 * SIZE
// characters of text) once, then CALLS more times.
// Usage: insn_hex enc|dec SIZE CALLS
#include "cipher/hex.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: insn_hex enc|dec SIZE CALLS\n");
    return 2;
  }
  const bool enc = std::strcmp(argv[1], "enc") == 0;
  const size_t n = std::strtoul(argv[2], nullptr, 10);
  const long calls = std::atol(argv[3]);
  std::vector<unsigned char> bytes(n), back(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
  std::vector<char> text(2 * n + 1);
  vexan::bytes_to_hex(bytes.data(), n, text.data());
  for (long i = -1; i < calls; ++i) {
    bool all_digits = true;
    if (enc)
      vexan::bytes_to_hex(bytes.data(), n, text.data());
    else
      vexan::hex_to_bytes(text.data(), 2 * n, back.data(), &all_digits);
    if (!all_digits) return 1;
  }
  if (!enc && back != bytes) {
    std::fprintf(stderr, "insn_hex: the round trip failed\n");
    return 1;
  }
  return 0;
}
