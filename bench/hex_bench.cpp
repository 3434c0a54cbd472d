// Throughput of the hex codec alone, in bytes of binary per second: encoding
// well-formed bytes and decoding well-formed upper- and lower-case text.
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
  const size_t n = 1 << 20;  // 1 MiB of binary, the size of a large string call
  const int rounds = 64, reps = 7;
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
  std::printf("hex encode %.0f MB/s\nhex decode %.0f MB/s\nhex decode-lower %.0f MB/s\n", mb / enc, mb / dec,
              mb / dec_lower);
  return 0;
}
