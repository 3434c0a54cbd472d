// The hex codec's public functions: they run the variant the build chose
// for the target (see hex_impl.h), then finish pair by pair where it
// leaves a tail.
#include "cipher/hex.h"

#include "cipher/hex_impl.h"

namespace vexan {
namespace hex {
namespace {

bool is_c_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// What strtol(base 16) makes of a two-character string: leading white
// space is skipped, then one sign, then digits. With two characters at most
// one of each can come before a digit; a skipped one is replaced by a space,
// which ends the digits. A "0x" prefix cannot change the value: no digit can
// follow it here. kNotHex is set in |*invalid| unless both characters are
// hex digits.
inline unsigned char strtol_pair(unsigned char c0, unsigned char c1, unsigned *invalid) {
  unsigned skipped = 0;
  if (is_c_space(c0)) {
    c0 = c1;
    c1 = ' ';
    skipped = kNotHex;
  }
  const bool negative = c0 == '-';
  if (negative || c0 == '+') {
    c0 = c1;
    c1 = ' ';
    skipped = kNotHex;
  }
  const unsigned hi = hex_digit_value(c0), lo = hex_digit_value(c1);
  *invalid |= skipped | hi | lo;
  const unsigned value = hi == kNotHex ? 0 : lo == kNotHex ? hi : hi * 16 + lo;
  return static_cast<unsigned char>(negative ? 0u - value : value);
}

}  // namespace

// Kept out of line and built for size (cold): unrolled into every fast loop
// it would double the codec's size for the rare case.
__attribute__((noinline, cold)) bool decode_pairs(const unsigned char *t, size_t from, size_t to,
                                                  unsigned char *out) {
  unsigned invalid = 0;
  for (size_t j = from; j < to; ++j) out[j] = strtol_pair(t[2 * j], t[2 * j + 1], &invalid);
  return !(invalid & kNotHex);
}

}  // namespace hex

void bytes_to_hex(const unsigned char *in, size_t n, char *out) {
#if defined(VEXAN_HEX_SSE2)
  hex::encode_sse2(in, n, out);
#else
  hex::encode_words(in, n, out);
#endif
  out[2 * n] = '\0';
}

size_t hex_to_bytes(const char *text, size_t len, unsigned char *out, bool *all_digits) {
  const auto *t = reinterpret_cast<const unsigned char *>(text);
  const size_t m = len / 2;
  size_t i = 0;
  bool clean = true;
#if defined(VEXAN_HEX_AVX2)
  // Where the CPU has AVX2; after it the text before i is already bytes.
  if (m >= 64 && hex::has_avx2()) i = hex::decode_avx2(t, m, out, &clean);
#endif
#if defined(VEXAN_HEX_SSE2)
  i = hex::decode_sse2(t, i, m, out, &clean);
  clean = hex::decode_pairs(t, i, m, out) && clean;
#else
  hex::decode_table(t, i, m, out, &clean);
#endif
  if (all_digits) *all_digits = clean;
  return m;
}

}  // namespace vexan
