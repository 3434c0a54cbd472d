// Hex text codec: two characters per byte, high nibble first.
#pragma once

#include <cstddef>

namespace vexan {

// bytes_to_hex writes the 2n uppercase digits of the n bytes at |in| to |out|
// and a terminating zero at out[2n]. |out| holds 2n + 1 bytes. The bytes may
// already sit in the second half of the output (in == out + n): each byte is
// read before the digits that overwrite it are written.
void bytes_to_hex(const unsigned char *in, size_t n, char *out);

// hex_to_bytes decodes the text of length |len| at |text| into len / 2 bytes
// at |out| (an odd final character is ignored) and returns len / 2. Each pair
// is converted exactly as strtol(pair, NULL, 16) converts it, its low 8 bits
// kept: a malformed pair is not an error ("1g" gives 0x01, " f" 0x0F, "-1"
// 0xFF, "zz" 0). |out| may equal |text|.
//
// hex_digits_to_bytes decodes the same way and returns whether all
// 2 * (len / 2) characters it read were hex digits: when they were, the text
// holds no zero byte there either, and a caller that stops at one need not
// look for it first.
bool hex_digits_to_bytes(const char *text, size_t len, unsigned char *out);
inline size_t hex_to_bytes(const char *text, size_t len, unsigned char *out) {
  hex_digits_to_bytes(text, len, out);
  return len / 2;
}

}  // namespace vexan
