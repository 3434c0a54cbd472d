// Small pieces of text handled by hand: on the short file calls, printf's
// formatting and the string functions' set-up would be most of the cost.
#pragma once

namespace vexan {

// hex_digit returns the hex digit of the low four bits of |v|, lowercase
// or |upper| case: the one digit table of every hex writer.
constexpr char hex_digit(unsigned v, bool upper = false) {
  return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[v & 15];
}

// put_hex writes |v| in lowercase hex digits, at least |min_digits| of them
// (zeros in front, as printf's "%0*llx"), with no terminating zero, and
// returns the end of the digits. In |v|'s own unsigned type: a 32-bit
// value on a 32-bit CPU is not shifted as a 64-bit one.
template <typename Unsigned>
inline char *put_hex(char *out, Unsigned v, int min_digits = 1) {
  static_assert(static_cast<Unsigned>(-1) > 0, "an unsigned value");
  int n = 1;
  for (Unsigned rest = v >> 4; rest; rest >>= 4) ++n;
  if (n < min_digits) n = min_digits;
  for (int i = n - 1; i >= 0; --i, v >>= 4) out[i] = hex_digit(static_cast<unsigned>(v & 0xf));
  return out + n;
}

// starts_with says whether the string |s| begins with |prefix|.
inline bool starts_with(const char *s, const char *prefix) {
  while (*prefix && *s == *prefix) ++s, ++prefix;
  return !*prefix;
}

// same_text says whether the strings |s| and |t| are equal.
inline bool same_text(const char *s, const char *t) {
  while (*t && *s == *t) ++s, ++t;
  return *s == *t;
}

}  // namespace vexan
