#include "cipher/hex.h"

#include <pthread.h>

#include <cstdint>
#include <cstring>

// VEXAN_HEX_SCALAR builds the portable paths alone, as targets without SSE2
// get them: the benchmark measures them so, and a test binary checks them.
#if defined(__SSE2__) && !defined(VEXAN_HEX_SCALAR)
#define VEXAN_HEX_SSE2 1
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(VEXAN_HEX_SCALAR)
#include <cpuid.h>
#include <immintrin.h>
#define VEXAN_HEX_AVX2 1
#endif

namespace vexan {
namespace {

constexpr unsigned char kInvalid = 0x80;

// The value of a hex digit, kInvalid for any other character. Computed, not
// looked up: a table would be a quarter of a kilobyte of the module.
constexpr unsigned char nibble(unsigned char c) {
  const unsigned digit = c - unsigned{'0'}, letter = (c | 0x20u) - 'a';
  return static_cast<unsigned char>(digit < 10 ? digit : letter < 6 ? letter + 10 : kInvalid);
}

constexpr bool kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// The two digits of every byte value as one 16-bit value whose bytes in
// memory are the digits in order.
struct DigitTable {
  uint16_t v[256];
  constexpr DigitTable() : v() {
    const char digits[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      const unsigned hi = static_cast<unsigned char>(digits[b >> 4]);
      const unsigned lo = static_cast<unsigned char>(digits[b & 15]);
      v[b] = static_cast<uint16_t>(kBigEndian ? hi << 8 | lo : lo << 8 | hi);
    }
  }
};
constexpr DigitTable kDigits;

bool is_c_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// What strtol(base 16) makes of a two-character string: leading white
// space is skipped, then one sign, then digits. With two characters at most
// one of each can come before a digit; a skipped one is replaced by a space,
// which ends the digits. A "0x" prefix cannot change the value: no digit can
// follow it here. kInvalid is set in |*invalid| unless both characters are
// hex digits.
__attribute__((noinline, cold)) unsigned char strtol_pair(unsigned char c0, unsigned char c1,
                                                          unsigned *invalid) {
  unsigned skipped = 0;
  if (is_c_space(c0)) {
    c0 = c1;
    c1 = ' ';
    skipped = kInvalid;
  }
  const bool negative = c0 == '-';
  if (negative || c0 == '+') {
    c0 = c1;
    c1 = ' ';
    skipped = kInvalid;
  }
  const unsigned hi = nibble(c0), lo = nibble(c1);
  *invalid |= skipped | hi | lo;
  const unsigned value = hi == kInvalid ? 0 : lo == kInvalid ? hi : hi * 16 + lo;
  return static_cast<unsigned char>(negative ? 0u - value : value);
}

#if defined(VEXAN_HEX_SSE2)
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
#endif

// Pairs |from| to |to| one at a time: tails, and groups holding a malformed
// pair. Kept out of line and built for size (cold): unrolled into every
// fast loop it would double the codec's size for the rare case. Returns
// whether they were all pairs of hex digits.
__attribute__((noinline, cold)) bool decode_pairs(const unsigned char *t, size_t from, size_t to,
                                                  unsigned char *out) {
  unsigned invalid = 0;
  for (size_t j = from; j < to; ++j) out[j] = strtol_pair(t[2 * j], t[2 * j + 1], &invalid);
  return !(invalid & kInvalid);
}

#if !defined(VEXAN_HEX_SSE2)
// The portable paths: a machine word of text or digits at a time.
using Word = uintptr_t;
constexpr size_t kWordPairs = sizeof(Word) / 2;

// The digits of kWordPairs bytes, stored as one word.
inline void encode_word(const unsigned char *in, char *out) {
  Word w = 0;
  for (size_t k = 0; k < kWordPairs; ++k)
    w |= Word{kDigits.v[in[k]]} << (16 * (kBigEndian ? kWordPairs - 1 - k : k));
  std::memcpy(out, &w, sizeof w);
}

// Every pair of hex digits, as the native 16-bit value of its two
// characters, maps to 0x100 plus its byte; every other pair to 0. Built at
// first use rather than stored in the module: 128 KiB of zeros cost nothing
// until touched, and only the few pages that hold the 484 digit pairs ever
// are.
uint16_t g_pairs[1 << 16];
pthread_once_t g_pairs_once = PTHREAD_ONCE_INIT;

__attribute__((cold)) void fill_pairs() {
  const char digits[] = "0123456789abcdefABCDEF";
  for (const char *a = digits; *a; ++a) {
    for (const char *b = digits; *b; ++b) {
      const unsigned c0 = static_cast<unsigned char>(*a), c1 = static_cast<unsigned char>(*b);
      const unsigned index = kBigEndian ? c0 << 8 | c1 : c1 << 8 | c0;
      g_pairs[index] = static_cast<uint16_t>(0x100 | nibble(c0) << 4 | nibble(c1));
    }
  }
}

// Pairs |from| on (those before it are decoded already), eight at a time
// through the table; a group holding any other pair is done again pair by
// pair. Decoding in place, the bytes of the first group would land on its
// own text: from the start, it goes pair by pair.
size_t decode_table(const unsigned char *t, size_t from, size_t m, unsigned char *out, bool *clean) {
  if (m < from + 16) return from;
  pthread_once(&g_pairs_once, fill_pairs);
  size_t i = from;
  if (i == 0) {
    *clean = decode_pairs(t, 0, 8, out) && *clean;
    i = 8;
  }
  for (; i + 8 <= m; i += 8) {
    // The pairs come out of whole words of text, each a 16-bit field.
    unsigned all = 0x100;
    for (size_t w = 0; w < 16 / sizeof(Word); ++w) {
      Word text;
      std::memcpy(&text, t + 2 * i + w * sizeof(Word), sizeof text);
      for (size_t k = 0; k < kWordPairs; ++k) {
        const unsigned v = g_pairs[(text >> (16 * (kBigEndian ? kWordPairs - 1 - k : k))) & 0xFFFF];
        all &= v;
        out[i + w * kWordPairs + k] = static_cast<unsigned char>(v);
      }
    }
    if (!all) {
      decode_pairs(t, i, i + 8, out);
      *clean = false;
    }
  }
  return i;
}
#endif

#if defined(VEXAN_HEX_AVX2)
// Decoding 64 characters at a time for CPUs with AVX2 (chosen at run time;
// the module itself is built for the baseline ISA), by byte lookups that
// SSE2 lacks: the nibbles of 32 characters, and in |bad| a mask of those
// that are not hex digits.
__attribute__((target("avx2"))) inline __m256i nibbles32(const unsigned char *in, __m256i *bad) {
  // A character's high nibble gives its row (1: '0'-'9', 2: the letters)
  // and its low nibble the rows it can be in; a letter's value is its low
  // nibble plus 9. Each lookup is 16 entries, the same in both halves.
  const __m256i row =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 0, 0, 1, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m256i rows =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(1, 3, 3, 3, 3, 3, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0));
  const __m256i add =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 0, 0, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
  const __m256i mask = _mm256_set1_epi8(0x0F);
  const __m256i lo = _mm256_and_si256(c, mask);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(c, 4), mask);
  const __m256i fits = _mm256_and_si256(_mm256_shuffle_epi8(row, hi), _mm256_shuffle_epi8(rows, lo));
  *bad = _mm256_cmpeq_epi8(fits, _mm256_setzero_si256());
  return _mm256_add_epi8(lo, _mm256_shuffle_epi8(add, hi));
}

__attribute__((target("avx2"))) size_t decode_avx2(const unsigned char *t, size_t m, unsigned char *out,
                                                   bool *clean) {
  // Each pair of nibbles becomes high * 16 + low in a 16-bit lane.
  const __m256i weights = _mm256_set1_epi16(0x0110);
  size_t i = 0;
  for (; i + 32 <= m; i += 32) {
    __m256i bad_a, bad_b;
    const __m256i a = nibbles32(t + 2 * i, &bad_a);
    const __m256i b = nibbles32(t + 2 * i + 32, &bad_b);
    const __m256i bad = _mm256_or_si256(bad_a, bad_b);
    if (!_mm256_testz_si256(bad, bad)) {
      decode_pairs(t, i, i + 32, out);
      *clean = false;
      continue;
    }
    const __m256i packed =
        _mm256_packus_epi16(_mm256_maddubs_epi16(a, weights), _mm256_maddubs_epi16(b, weights));
    // packus works within 128-bit lanes; put the four quarters in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return i;
}

// CPUID is slow (and traps under a hypervisor): ask once. libgcc's
// __builtin_cpu_supports would do the same but adds 4 KiB to the module.
pthread_once_t g_cpu_once = PTHREAD_ONCE_INIT;
bool g_avx2 = false;

__attribute__((cold)) void detect_avx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6) != 6) return;  // the OS does not save the YMM registers
  g_avx2 = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}

bool has_avx2() {
  pthread_once(&g_cpu_once, detect_avx2);
  return g_avx2;
}
#endif

}  // namespace

void bytes_to_hex(const unsigned char *in, size_t n, char *out) {
  size_t i = 0;
  // Each group of bytes is loaded before its digits are stored, which keeps
  // the in-place case (in == out + n) correct.
#if defined(VEXAN_HEX_SSE2)
  for (; i + 16 <= n; i += 16) encode16(in + i, out + 2 * i);
  if (i < n) {
    // The last bytes through one more vector, by way of copies.
    unsigned char last[16] = {0};
    char digits[32];
    std::memcpy(last, in + i, n - i);
    encode16(last, digits);
    std::memcpy(out + 2 * i, digits, 2 * (n - i));
    i = n;
  }
#else
  for (; i + 2 * kWordPairs <= n; i += 2 * kWordPairs) {
    encode_word(in + i, out + 2 * i);
    encode_word(in + i + kWordPairs, out + 2 * i + 2 * kWordPairs);
  }
#endif
  for (; i < n; ++i) std::memcpy(out + 2 * i, &kDigits.v[in[i]], 2);
  out[2 * n] = '\0';
}

bool hex_digits_to_bytes(const char *text, size_t len, unsigned char *out) {
  const auto *t = reinterpret_cast<const unsigned char *>(text);
  const size_t m = len / 2;
  size_t i = 0;
  bool clean = true;
#if defined(VEXAN_HEX_AVX2)
  if (m >= 64 && has_avx2()) i = decode_avx2(t, m, out, &clean);
#endif
#if defined(VEXAN_HEX_SSE2)
  for (; i + 16 <= m; i += 16) {
    if (decode32(t + 2 * i, out + i)) continue;
    decode_pairs(t, i, i + 16, out);
    clean = false;
  }
#else
  // After the AVX2 loop, if it ran, the text before i is already bytes.
  i = decode_table(t, i, m, out, &clean);
#endif
  return decode_pairs(t, i, m, out) && clean;
}

}  // namespace vexan
