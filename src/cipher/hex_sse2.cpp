// The hex codec 16 bytes at a time, for targets where SSE2 is the baseline.
#include "cipher/hex_impl.h"
#include "common/text.h"

#include <emmintrin.h>

namespace vexan::hex {
namespace {

// Sixteen bytes to thirty-two digits: split the nibbles, map 0-9 to '0'-'9'
// and 10-15 to 'A'-'F', interleave high and low.
inline void encode16(const unsigned char *in, char *out) {
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  const __m128i mask = _mm_set1_epi8(0x0F);
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(b, 4), mask);
  const __m128i lo = _mm_and_si128(b, mask);
  const __m128i nine = _mm_set1_epi8(9), zero = _mm_set1_epi8('0'), gap = _mm_set1_epi8('A' - '0' - 10);
  const __m128i dh = _mm_add_epi8(_mm_add_epi8(hi, zero), _mm_and_si128(_mm_cmpgt_epi8(hi, nine), gap));
  const __m128i dl = _mm_add_epi8(_mm_add_epi8(lo, zero), _mm_and_si128(_mm_cmpgt_epi8(lo, nine), gap));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(dh, dl));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi8(dh, dl));
}

// The nibbles of sixteen characters, and in |valid| a mask of those that are
// hex digits. Digits: c - '0' in 0..9; letters: (c | 0x20) - 'a' in 0..5,
// plus 10. The unsigned range checks are signed compares after a bias.
inline __m128i nibbles16(const unsigned char *in, __m128i *valid) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  const __m128i bias = _mm_set1_epi8(-128);
  const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const __m128i is_digit = _mm_cmplt_epi8(_mm_add_epi8(d, bias), _mm_set1_epi8(-128 + 10));
  const __m128i l = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i is_letter = _mm_cmplt_epi8(_mm_add_epi8(l, bias), _mm_set1_epi8(-128 + 6));
  *valid = _mm_or_si128(is_digit, is_letter);
  return _mm_or_si128(_mm_and_si128(is_digit, d),
                      _mm_and_si128(is_letter, _mm_add_epi8(l, _mm_set1_epi8(10))));
}

// Pairs of nibbles, in memory order in each 16-bit lane, to bytes.
inline __m128i join_pairs(__m128i nib) {
  return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nib, _mm_set1_epi16(0x00FF)), 4), _mm_srli_epi16(nib, 8));
}

// Thirty-two characters to sixteen bytes when all are hex digits; false
// (nothing written) otherwise.
inline bool decode32(const unsigned char *in, unsigned char *out) {
  __m128i valid_a, valid_b;
  const __m128i a = nibbles16(in, &valid_a);
  const __m128i b = nibbles16(in + 16, &valid_b);
  if (_mm_movemask_epi8(_mm_and_si128(valid_a, valid_b)) != 0xFFFF) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(join_pairs(a), join_pairs(b)));
  return true;
}

// Bytes one at a time, for the last few: ciphertext comes in whole
// blocks, so only other callers' lengths leave some, and a second inlined
// copy of the vector code for them would cost the module more. Cold: built
// for size, not vectorised.
__attribute__((noinline, cold)) void encode_bytes(const unsigned char *in, size_t n, char *out) {
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = hex_digit(in[i] >> 4, true);
    out[2 * i + 1] = hex_digit(in[i], true);
  }
}

}  // namespace

void encode_sse2(const unsigned char *in, size_t n, char *out) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) encode16(in + i, out + 2 * i);
  if (i < n) encode_bytes(in + i, n - i, out + 2 * i);
}

size_t decode_sse2(const unsigned char *t, size_t from, size_t m, unsigned char *out, bool *clean) {
  size_t i = from;
  for (; i + 16 <= m; i += 16) {
    if (decode32(t + 2 * i, out + i)) continue;
    decode_pairs(t, i, i + 16, out);
    *clean = false;
  }
  return i;
}

}  // namespace vexan::hex
