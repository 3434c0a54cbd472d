// Hex text codec: two characters per byte, high nibble first.
#pragma once

#include <cstddef>

namespace vexan {

// kNotHex is what hex_digit_value returns for a character that is no hex
// digit: a bit that no digit's value has, so that values can be or-ed
// together and checked once.
constexpr unsigned char kNotHex = 0x80;

// hex_digit_value returns the value of the hex digit |c| (0-9, a-f, A-F),
// kNotHex for any other character. Computed, not looked up: a table would be
// a quarter of a kilobyte of the module.
constexpr unsigned char hex_digit_value(unsigned char c) {
  const unsigned digit = c - unsigned{'0'}, letter = (c | 0x20u) - 'a';
  return static_cast<unsigned char>(digit < 10 ? digit : letter < 6 ? letter + 10 : kNotHex);
}

// is_hex_digit says whether |c| is one of 0-9, a-f, A-F.
constexpr bool is_hex_digit(unsigned char c) { return hex_digit_value(c) != kNotHex; }

// bytes_to_hex writes the 2n uppercase digits of the n bytes at |in| to |out|
// and a terminating zero at out[2n]. |out| holds 2n + 1 bytes. The bytes may
// already sit in the second half of the output (in == out + n): each byte is
// read before the digits that overwrite it are written.
void bytes_to_hex(const unsigned char *in, size_t n, char *out);

// hex_to_bytes decodes the text of length |len| at |text| into len / 2 bytes
// at |out| (an odd final character is ignored) and returns len / 2. Each pair
// is converted exactly as strtol(pair, NULL, 16) converts it, its low 8 bits
// kept: a malformed pair is not an error ("1g" gives 0x01, " f" 0x0F, "-1"
// 0xFF, "zz" 0). |out| may equal |text|. When |all_digits| is given, it
// receives whether all 2 * (len / 2) characters read were hex digits: when
// they were, the text holds no zero byte there either, and a caller that
// stops at one need not look for it first.
size_t hex_to_bytes(const char *text, size_t len, unsigned char *out, bool *all_digits = nullptr);

}  // namespace vexan
