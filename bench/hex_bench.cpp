// Throughput of the hex codec alone, in bytes of binary per second: encoding
// bytes and decoding well-formed upper- and lower-case text, on 16 KiB (a
// tile of the string functions, in cache) and on 1 MiB (from memory).
// Prints "hex OP SIZE MB/s" lines. Built twice: as the module has it, and
// with the SIMD paths off (hex_bench_scalar), as targets without SIMD run it.
#include "cipher/hex.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

template <typename F>
double best_seconds(F f, int reps) {
  double best = 1e9;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main() {
  for (size_t n : {size_t{16} << 10, size_t{1} << 20}) {
    const int rounds = static_cast<int>((size_t{32} << 20) / n), reps = 7;
    std::vector<unsigned char> bytes(n), back(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    std::vector<char> text(2 * n + 1);
    const double enc = best_seconds(
        [&] {
          for (int i = 0; i < rounds; ++i) vexan::bytes_to_hex(bytes.data(), n, text.data());
        },
        reps);
    std::vector<char> lower(text);
    for (char &c : lower) c = (c >= 'A' && c <= 'F') ? static_cast<char>(c + 32) : c;
    const double dec = best_seconds(
        [&] {
          for (int i = 0; i < rounds; ++i) vexan::hex_to_bytes(text.data(), 2 * n, back.data());
        },
        reps);
    const double dec_lower = best_seconds(
        [&] {
          for (int i = 0; i < rounds; ++i) vexan::hex_to_bytes(lower.data(), 2 * n, back.data());
        },
        reps);
    if (back != bytes) {
      std::puts("hex round trip failed");
      return 1;
    }
    const double mb = static_cast<double>(n) * rounds / 1e6;
    std::printf("hex encode %zu %.0f\nhex decode %zu %.0f\nhex decode-lower %zu %.0f\n", n, mb / enc, n,
                mb / dec, n, mb / dec_lower);
  }
  return 0;
}
