#include "hex.h"

#include <cstdint>
#include <cstring>

namespace vexan {
namespace {

constexpr unsigned char kInvalid = 0x80;

struct NibbleTable {
  unsigned char v[256];
  constexpr NibbleTable() : v() {
    for (int c = 0; c < 256; ++c) v[c] = kInvalid;
    for (int c = '0'; c <= '9'; ++c) v[c] = static_cast<unsigned char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) v[c] = static_cast<unsigned char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) v[c] = static_cast<unsigned char>(c - 'A' + 10);
  }
};
constexpr NibbleTable kNibble;

// The two digits of every byte value, in memory order.
struct DigitTable {
  char v[512];
  constexpr DigitTable() : v() {
    const char digits[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      v[2 * b] = digits[b >> 4];
      v[2 * b + 1] = digits[b & 15];
    }
  }
};
constexpr DigitTable kDigits;

bool is_c_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// What strtol(base 16) makes of a two-character string that is not a pair
// of hex digits: leading white space is skipped, then one sign, then digits.
// A "0x" prefix cannot change the value: no digit can follow it here.
unsigned char strtol_pair(unsigned char c0, unsigned char c1) {
  const unsigned char s[2] = {c0, c1};
  int i = 0;
  while (i < 2 && is_c_space(s[i])) ++i;
  bool negative = false;
  if (i < 2 && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  unsigned value = 0;
  for (; i < 2 && kNibble.v[s[i]] != kInvalid; ++i) value = value * 16 + kNibble.v[s[i]];
  return static_cast<unsigned char>(negative ? 0u - value : value);
}

}  // namespace

void bytes_to_hex(const unsigned char *in, size_t n, char *out) {
  size_t i = 0;
  // Eight bytes are loaded before their sixteen digits are stored, which
  // keeps the in-place case (in == out + n) correct.
  for (; i + 8 <= n; i += 8) {
    unsigned char b[8];
    std::memcpy(b, in + i, 8);
    char d[16];
    for (int j = 0; j < 8; ++j) std::memcpy(d + 2 * j, kDigits.v + 2 * b[j], 2);
    std::memcpy(out + 2 * i, d, 16);
  }
  for (; i < n; ++i) {
    const unsigned char b = in[i];
    std::memcpy(out + 2 * i, kDigits.v + 2 * b, 2);
  }
  out[2 * n] = '\0';
}

size_t hex_to_bytes(const char *text, size_t len, unsigned char *out) {
  const auto *t = reinterpret_cast<const unsigned char *>(text);
  const size_t m = len / 2;
  for (size_t i = 0; i < m; ++i) {
    const unsigned char hi = kNibble.v[t[2 * i]];
    const unsigned char lo = kNibble.v[t[2 * i + 1]];
    out[i] = ((hi | lo) & kInvalid) ? strtol_pair(t[2 * i], t[2 * i + 1])
                                    : static_cast<unsigned char>(hi << 4 | lo);
  }
  return m;
}

}  // namespace vexan
