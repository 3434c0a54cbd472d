// Lua aes_enc / aes_dec: strings to uppercase hex text and back.
//
// Both work in the module's buffer (lua_api.h), which the result is copied
// from, and go through long strings in tiles: each tile of ciphertext is
// made in a small buffer that stays in cache and turned into hex straight
// into the result's place (or decoded from hex into the tile and deciphered
// straight into it), so each byte of the result is written once.
#include "cipher/aes.h"
#include "cipher/hex.h"
#include "common/wipe.h"
#include "module/lua_api.h"

#include <cstdint>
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

// Writes the hex digits of the ciphertext of the plaintext at |plain|, which
// ends at its first zero byte or after |max| bytes, and a terminating zero,
// to |out|; their count to |*digits|.
bool encrypt_to_hex(const unsigned char *plain, size_t max, const unsigned char *key, char *out,
                    size_t *digits) {
  unsigned char tile[kTile];
  size_t n = length(plain, max < kTile ? max : kTile);
  if (n < kTile) {
    *digits = 2 * round_to_block(n);
    if (!aes_cbc_encrypt(plain, n, tile, key)) return false;
    bytes_to_hex(tile, round_to_block(n), out);
    return true;
  }
  CipherCtx ctx = aes_cbc_begin(key, true);
  if (!ctx) return false;
  size_t at = 0;
  while (n > 0) {
    if (!aes_cbc_span(ctx.get(), plain + at, n, tile, true)) return false;
    bytes_to_hex(tile, round_to_block(n), out + 2 * at);
    at += n;
    n = n < kTile ? 0 : length(plain + at, max - at < kTile ? max - at : kTile);
  }
  *digits = 2 * round_to_block(at);
  return true;
}

// Deciphers the pairs of the hex text at |hex|, which ends at its first zero
// byte or after |max| characters, into |out|, which has room for
// max(max / 2, 16) bytes, as far as the tile that holds the first zero
// byte of plaintext. |*len| receives the length of the plaintext up to that
// byte, |*written| how many bytes of |out| may hold plaintext, failure
// included.
bool decrypt_from_hex(const char *hex, size_t max, const unsigned char *key, unsigned char *out, size_t *len,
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

// The two functions' common frame: |text| is the plaintext (encryption) or
// the hex text (decryption); the result is made in the module's buffer,
// sized from the Lua length: a zero byte can only end a text earlier.
__attribute__((noinline)) int aes_string(lua_State *L, bool encrypt) {
  size_t max = 0;
  const char *text = luaL_checklstring(L, 1, &max);
  const KeyArg key_arg = check_key(L, 2);
  // Twice the rounded length must fit in memory's own size type.
  if (encrypt && max > (SIZE_MAX - 1) / 2 - kAesBlock) return 0;
  const size_t need = encrypt ? 2 * round_to_block(max) + 1 : max / 2 > kAesBlock ? max / 2 : kAesBlock;
  Scratch *buf = claim_scratch(L, need);
  if (!buf) return 0;
  unsigned char key[16];
  load_key(key_arg.bytes, key_arg.len, key);
  // Encryption writes only ciphertext: nothing to wipe.
  size_t len = 0, written = 0;
  const bool ok = encrypt ? encrypt_to_hex(reinterpret_cast<const unsigned char *>(text), max, key,
                                           reinterpret_cast<char *>(buf->data), &len)
                          : decrypt_from_hex(text, max, key, buf->data, &len, &written);
  wipe(key, sizeof key);
  if (ok) lua_pushlstring(L, reinterpret_cast<const char *>(buf->data), len);
  release_scratch(buf, written);
  return ok ? 1 : 0;
}

}  // namespace

int l_aes_enc(lua_State *L) { return aes_string(L, true); }
int l_aes_dec(lua_State *L) { return aes_string(L, false); }

}  // namespace vexan
