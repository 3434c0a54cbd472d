// Hex decoding 64 characters at a time for CPUs with AVX2, chosen at run
// time (the module itself is built for the baseline ISA), by byte lookups
// that SSE2 lacks.
#include "cipher/hex_impl.h"

#include <cpuid.h>
#include <immintrin.h>
#include <pthread.h>

namespace vexan::hex {
namespace {

// The nibbles of 32 characters, and in |bad| a mask of those that are not
// hex digits.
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

}  // namespace

bool has_avx2() {
  pthread_once(&g_cpu_once, detect_avx2);
  return g_avx2;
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

}  // namespace vexan::hex
