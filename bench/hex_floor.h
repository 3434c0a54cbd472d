/* Hex text as the peers and the C floors of the benchmarks make it: two
 * 256-entry tables, uppercase out, either case in. One copy for the C floor
 * (insn_floor.c) and the native peer rows (native_bench.cpp). */
#ifndef VEXAN_BENCH_HEX_FLOOR_H
#define VEXAN_BENCH_HEX_FLOOR_H

#include <stddef.h>
#include <string.h>

static unsigned short hex_enc_table[256];
static signed char hex_dec_table[256];

/* Fills the tables; call once before the first to_hex or from_hex. */
static void hex_make_tables(void) {
  static const char digits[] = "0123456789ABCDEF";
  memset(hex_dec_table, -1, sizeof hex_dec_table);
  for (int i = 0; i < 256; ++i) {
    unsigned char pair[2] = {(unsigned char)digits[i >> 4], (unsigned char)digits[i & 15]};
    memcpy(&hex_enc_table[i], pair, 2);
  }
  for (int i = 0; i < 16; ++i) {
    hex_dec_table[(unsigned char)digits[i]] = (signed char)i;
    hex_dec_table[(unsigned char)"0123456789abcdef"[i]] = (signed char)i;
  }
}

/* The |n| bytes at |in| as 2 * |n| digits at |out| (not terminated). */
static void to_hex(const unsigned char *in, size_t n, char *out) {
  for (size_t i = 0; i < n; ++i) memcpy(out + 2 * i, &hex_enc_table[in[i]], 2);
}

/* The |n| bytes of the 2 * |n| digits at |in|; 0 when one is no digit. */
static int from_hex(const char *in, size_t n, unsigned char *out) {
  int bad = 0;
  for (size_t i = 0; i < n; ++i) {
    const int hi = hex_dec_table[(unsigned char)in[2 * i]], lo = hex_dec_table[(unsigned char)in[2 * i + 1]];
    bad |= hi | lo;
    out[i] = (unsigned char)(hi << 4 | lo);
  }
  return bad >= 0;
}

#endif
