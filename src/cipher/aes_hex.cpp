// Long strings go through in tiles: each tile of ciphertext is made in a
// small buffer that stays in cache and turned into hex straight into the
// result's place (or decoded from hex into the tile and deciphered straight
// into the result), so each byte of the result is written once.
#include "cipher/aes_hex.h"

#include "cipher/hex.h"

#include <cstring>

namespace vexan {
namespace {

// Bytes of binary per tile: a multiple of the block, small enough that the
// tile and the text it becomes stay in the first-level cache.
constexpr size_t kTile = 4096;
static_assert(kTile % kAesBlock == 0, "tiles are whole blocks");

// The length of |s| up to its first zero byte, reading at most |max| bytes:
// the end of a text is found tile by tile, while the tile comes into cache.
size_t length(const void *s, size_t max) { return strnlen(static_cast<const char *>(s), max); }

// A text of a tile or more (|n| bytes of its first tile read): one chain
// across its tiles.
__attribute__((noinline)) bool encrypt_tiles(const unsigned char *plain, size_t max, const unsigned char *key,
                                             char *out, size_t *digits) {
  unsigned char tile[kTile];
  CipherCtx ctx = aes_cbc_begin(key, true);
  if (!ctx) return false;
  size_t at = 0;
  for (size_t n = kTile; n > 0;) {
    if (!aes_cbc_span(ctx.get(), plain + at, n, tile, true)) return false;
    bytes_to_hex(tile, round_to_block(n), out + 2 * at);
    at += n;
    n = n < kTile ? 0 : length(plain + at, max - at < kTile ? max - at : kTile);
  }
  *digits = 2 * round_to_block(at);
  return true;
}

}  // namespace

bool aes_hex_encrypt(const unsigned char *plain, size_t max, const unsigned char *key, char *out,
                     size_t *digits) {
  const size_t n = length(plain, max < kTile ? max : kTile);
  if (n == kTile) return encrypt_tiles(plain, max, key, out, digits);
  // Shorter than a tile: the ciphertext goes to the second half of the
  // digits' place and becomes digits in place.
  const size_t whole = round_to_block(n);
  *digits = 2 * whole;
  auto *cipher = reinterpret_cast<unsigned char *>(out) + whole;
  if (!aes_cbc_encrypt(plain, n, cipher, key)) return false;
  bytes_to_hex(cipher, whole, out);
  return true;
}

bool aes_hex_decrypt(const char *hex, size_t max, const unsigned char *key, unsigned char *out, size_t *len,
                     size_t *written) {
  if (max < 2 * kTile) {
    // Decoded and deciphered in place.
    const size_t m = length(hex, max) / 2;
    hex_to_bytes(hex, 2 * m, out);
    *written = m > kAesBlock ? m : kAesBlock;
    if (!aes_cbc_decrypt(out, m, out, key)) return false;
    *len = length(out, m);
    return true;
  }
  CipherCtx ctx = aes_cbc_begin(key, false);
  if (!ctx) return false;
  unsigned char tile[kTile];
  for (size_t at = 0;; at += kTile) {
    // A tile of text is decoded whole; only when it held something else
    // than digits is it searched for the zero byte that may end the text
    // (the pairs before that byte are right as decoded).
    const size_t window = max - 2 * at < 2 * kTile ? max - 2 * at : 2 * kTile;
    size_t m = window / 2;
    bool all_digits = false;
    hex_to_bytes(hex + 2 * at, 2 * m, tile, &all_digits);
    if (!all_digits) m = length(hex + 2 * at, window) / 2;
    *written = at + m;
    if (!aes_cbc_span(ctx.get(), tile, m, out + at, false)) return false;
    const size_t plain = length(out + at, m);
    if (plain < m || m < kTile) {
      *len = at + plain;
      return true;
    }
  }
}

}  // namespace vexan
