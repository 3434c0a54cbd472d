// Base64 (RFC 4648), canonical only: the one encoding of any bytes.
#include "cipher/base64.h"

#include "common/wipe.h"

#include <cstdint>
#include <cstring>

namespace vexan {
namespace {

// A character's index here is its 6-bit value, so b64_value must stay the exact inverse.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The -1 also covers '=', white space and zero bytes, so padding anywhere but the stripped end
// makes base64_decode fail.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

size_t base64_encode(const unsigned char *in, size_t n, char *out, bool pad) {
  size_t o = 0, i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out[o++] = kB64[v >> 18];
    out[o++] = kB64[(v >> 12) & 63];
    out[o++] = kB64[(v >> 6) & 63];
    out[o++] = kB64[v & 63];
  }
  // The last character's spare low bits are filled with zeros, as base64_decode demands: the
  // single byte 0xFF gives 63 and 48, "/w".
  if (n - i == 1) {
    out[o++] = kB64[in[i] >> 2];
    out[o++] = kB64[(in[i] & 3) << 4];
    if (pad) out[o++] = '=', out[o++] = '=';
  } else if (n - i == 2) {
    const uint32_t v = uint32_t{in[i]} << 8 | in[i + 1];
    out[o++] = kB64[v >> 10];
    out[o++] = kB64[(v >> 4) & 63];
    out[o++] = kB64[(v & 15) << 2];
    if (pad) out[o++] = '=';
  }
  return o;
}

bool base64_decode(const char *in, size_t n, unsigned char *out, size_t *len, bool pad) {
  *len = 0;
  if (pad) {
    if (n % 4 != 0) return false;
    // At most two '=', at the very end.
    size_t pads = 0;
    while (pads < 2 && n > pads && in[n - 1 - pads] == '=') ++pads;
    n -= pads;
    if (pads && n % 4 != 4 - pads) return false;
  }
  // A lone last character carries 6 bits, too few for a byte.
  if (n % 4 == 1) return false;
  size_t o = 0;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    const int v = b64_value(in[i]);
    // Bytes decoded before the bad character stay in |out|, while |*len| is still 0.
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<unsigned char>(acc >> bits);
      // Only bits not yet output remain, at most six. "/x" leaves 1 after its byte 0xFF and is
      // refused below; "/w" leaves 0.
      acc &= (1u << bits) - 1;
    }
  }
  // The unused low bits of the last character are zero in the one
  // encoding the format accepts.
  if (acc != 0) return false;
  *len = o;
  return true;
}

bool decode_padded(const char *text, size_t len, unsigned char *out, size_t want) {
  unsigned char raw[kMaxPadded / 4 * 3];
  size_t got = 0;
  // The length checks run first, so the decoding cannot overrun |raw|. The count must still be
  // compared: 31, 32 and 33 bytes all take 44 characters.
  const bool good = len == base64_padded_len(want) && len <= kMaxPadded &&
                    base64_decode(text, len, raw, &got, true) && got == want;
  // |out| is untouched on failure.
  if (good) std::memcpy(out, raw, want);
  wipe(raw, sizeof raw);
  return good;
}

}  // namespace vexan
