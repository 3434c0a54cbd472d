// The hex codec for any target: a machine word of text or digits at a time.
#include "cipher/hex_impl.h"
#include "common/text.h"

#include <pthread.h>

#include <cstdint>
#include <cstring>

namespace vexan::hex {
namespace {

constexpr bool kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// The two digits of every byte value as one 16-bit value whose bytes in
// memory are the digits in order.
struct DigitTable {
  uint16_t v[256];
  constexpr DigitTable() : v() {
    for (unsigned b = 0; b < 256; ++b) {
      const unsigned hi = static_cast<unsigned char>(hex_digit(b >> 4, true));
      const unsigned lo = static_cast<unsigned char>(hex_digit(b, true));
      v[b] = static_cast<uint16_t>(kBigEndian ? hi << 8 | lo : lo << 8 | hi);
    }
  }
};
constexpr DigitTable kDigits;

using Word = uintptr_t;
constexpr size_t kWordPairs = sizeof(Word) / 2;

// A word at any address. Loads and stores through it, unlike a memcpy
// through a local, take no local's address, which would make the stack
// protector guard the function's frame on each call.
struct __attribute__((packed, may_alias)) UnalignedWord {
  Word v;
};
inline Word load_word(const unsigned char *p) { return reinterpret_cast<const UnalignedWord *>(p)->v; }
inline void store_word(char *p, Word w) { reinterpret_cast<UnalignedWord *>(p)->v = w; }

using AlignedWord = Word __attribute__((may_alias));

// The digits of kWordPairs bytes, stored as one word: at an address of a
// word's alignment when |kAligned|, a single store on targets where an
// unaligned one takes two.
template <bool kAligned>
inline void encode_word(const unsigned char *in, char *out) {
  Word w = 0;
  for (size_t k = 0; k < kWordPairs; ++k)
    w |= Word{kDigits.v[in[k]]} << (16 * (kBigEndian ? kWordPairs - 1 - k : k));
  if (kAligned)
    *reinterpret_cast<AlignedWord *>(out) = w;
  else
    store_word(out, w);
}

template <bool kAligned>
void encode_all(const unsigned char *in, size_t n, char *out) {
  size_t i = 0;
  for (; i + 2 * kWordPairs <= n; i += 2 * kWordPairs) {
    encode_word<kAligned>(in + i, out + 2 * i);
    encode_word<kAligned>(in + i + kWordPairs, out + 2 * i + 2 * kWordPairs);
  }
  for (; i < n; ++i) std::memcpy(out + 2 * i, &kDigits.v[in[i]], 2);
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
      g_pairs[index] = static_cast<uint16_t>(0x100 | hex_digit_value(c0) << 4 | hex_digit_value(c1));
    }
  }
}

// Decodes the eight pairs from pair |i| of the text at |t| to |dst| through
// the table; returns whether they were all pairs of digits.
inline bool table_group(const unsigned char *t, size_t i, unsigned char *dst) {
  // The pairs come out of whole words of text, each a 16-bit field.
  unsigned all = 0x100;
  for (size_t w = 0; w < 16 / sizeof(Word); ++w) {
    const Word text = load_word(t + 2 * i + w * sizeof(Word));
    for (size_t k = 0; k < kWordPairs; ++k) {
      const unsigned v = g_pairs[(text >> (16 * (kBigEndian ? kWordPairs - 1 - k : k))) & 0xFFFF];
      all &= v;
      dst[w * kWordPairs + k] = static_cast<unsigned char>(v);
    }
  }
  return all != 0;
}

}  // namespace

void encode_words(const unsigned char *in, size_t n, char *out) {
  // Two digits per byte: every word of the output is aligned when its start is.
  if (reinterpret_cast<uintptr_t>(out) % alignof(Word) == 0)
    encode_all<true>(in, n, out);
  else
    encode_all<false>(in, n, out);
}

// Eight pairs at a time through the table, the rest one at a time; a group
// or pair that is no pair of digits is done again by decode_pairs, which
// reads its text afresh.
size_t decode_table(const unsigned char *t, size_t from, size_t m, unsigned char *out, bool *clean) {
  pthread_once(&g_pairs_once, fill_pairs);
  size_t i = from;
  if (i == 0 && m >= 8) {
    // Decoding in place, the bytes of the first group land on its own
    // text, which decode_pairs may need again: they are made aside.
    unsigned char first[8];
    if (table_group(t, 0, first)) {
      std::memcpy(out, first, sizeof first);
    } else {
      decode_pairs(t, 0, 8, out);
      *clean = false;
    }
    i = 8;
  }
  // From the second group on, a group's bytes land before its text.
  for (; i + 8 <= m; i += 8) {
    if (!table_group(t, i, out + i)) {
      decode_pairs(t, i, i + 8, out);
      *clean = false;
    }
  }
  for (; i < m; ++i) {
    const unsigned c0 = t[2 * i], c1 = t[2 * i + 1];
    const unsigned v = g_pairs[kBigEndian ? c0 << 8 | c1 : c1 << 8 | c0];
    if (v) {
      out[i] = static_cast<unsigned char>(v);
    } else {
      decode_pairs(t, i, i + 1, out);
      *clean = false;
    }
  }
  return i;
}

}  // namespace vexan::hex
