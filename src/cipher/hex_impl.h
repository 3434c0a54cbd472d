// The hex codec's variants, each in a file of its own, and what they share.
// hex.cpp holds the public functions and picks, once per build, among the
// variants the build system compiled in for the target:
//   hex_portable.cpp  a machine word at a time, for any target
//   hex_sse2.cpp      16 bytes at a time, where SSE2 is the baseline ISA
//   hex_avx2.cpp      decoding 32 bytes at a time, chosen at run time on x86
// A decoder works from a given position and returns where it stopped; the
// scalar pair decoder below finishes the rest (the portable one stops at
// the end).
#pragma once

#include "cipher/hex.h"

#include <cstddef>

namespace vexan::hex {

// decode_pairs decodes pairs |from| to |to| of the text at |t| one at a
// time, as strtol does: tails, and groups holding a malformed pair. Returns
// whether they were all pairs of hex digits.
bool decode_pairs(const unsigned char *t, size_t from, size_t to, unsigned char *out);

// The encoders write the 2n digits of the n bytes at |in| to |out|, each
// group of bytes loaded before its digits are stored; the decoders decode
// pairs |from| on (those before it are done already) of the |m| at |t| and
// return where they stopped, clearing |*clean| when a pair was no pair of
// digits.

// hex_portable.cpp
void encode_words(const unsigned char *in, size_t n, char *out);
size_t decode_table(const unsigned char *t, size_t from, size_t m, unsigned char *out, bool *clean);

// hex_sse2.cpp
void encode_sse2(const unsigned char *in, size_t n, char *out);
size_t decode_sse2(const unsigned char *t, size_t from, size_t m, unsigned char *out, bool *clean);

// hex_avx2.cpp: has_avx2 says whether this CPU and system run AVX2 code;
// decode_avx2 starts at the first pair.
bool has_avx2();
size_t decode_avx2(const unsigned char *t, size_t m, unsigned char *out, bool *clean);

}  // namespace vexan::hex
