// Lua aes_enc / aes_dec: strings to uppercase hex text and back.
//
// Both work in the module's buffer (lua_api.h), which the result is copied
// from, and go through long strings in tiles: each tile of ciphertext is
// made in a small buffer that stays in cache and turned into hex straight
// into the result's place (or decoded from hex into the tile and deciphered
// straight into it), so each byte of the result is written once.
#include "cipher/aes.h"
#include "cipher/hex.h"
#include "module/lua_api.h"

#include <cstdint>
#include <cstring>

namespace vexan {
namespace {

// Bytes of binary per tile: a multiple of the block, small enough that the
// tile and the text it becomes stay in the first-level cache.
constexpr size_t kTile = 4096;
static_assert(kTile % kAesBlock == 0, "tiles are whole blocks");

// Writes the 2 * round_to_block(n) hex digits of the ciphertext of the n
// bytes at |plain|, and a terminating zero, to |out|.
bool encrypt_to_hex(const unsigned char *plain, size_t n, const unsigned char *key, char *out) {
  unsigned char tile[kTile];
  if (n <= kTile) {
    if (!aes_cbc_encrypt(plain, n, tile, key)) return false;
    bytes_to_hex(tile, round_to_block(n), out);
    return true;
  }
  CipherCtx ctx = aes_cbc_begin(key, true);
  if (!ctx) return false;
  for (size_t at = 0; at < n; at += kTile) {
    const size_t len = n - at < kTile ? n - at : kTile;
    if (!aes_cbc_span(ctx.get(), plain + at, len, tile, true)) return false;
    bytes_to_hex(tile, round_to_block(len), out + 2 * at);
  }
  return true;
}

// Deciphers the m pairs of hex text at |hex| into |out|, which has room for
// max(m, 16) bytes, as far as the tile that holds the first zero byte.
// |*len| receives the length of the plaintext up to that byte (at most m),
// |*written| how many bytes of |out| may hold plaintext, failure included.
bool decrypt_from_hex(const char *hex, size_t m, const unsigned char *key, unsigned char *out, size_t *len,
                      size_t *written) {
  if (m <= kTile) {
    // Decoded and deciphered in place.
    hex_to_bytes(hex, 2 * m, out);
    *written = m > kAesBlock ? m : kAesBlock;
    if (!aes_cbc_decrypt(out, m, out, key)) return false;
    *len = strnlen(reinterpret_cast<const char *>(out), m);
    return true;
  }
  CipherCtx ctx = aes_cbc_begin(key, false);
  if (!ctx) return false;
  unsigned char tile[kTile];
  for (size_t at = 0; at < m; at += kTile) {
    const size_t n = m - at < kTile ? m - at : kTile;
    hex_to_bytes(hex + 2 * at, 2 * n, tile);
    *written = at + n;
    if (!aes_cbc_span(ctx.get(), tile, n, out + at, false)) return false;
    const size_t plain = strnlen(reinterpret_cast<const char *>(out + at), n);
    if (plain < n) {
      *len = at + plain;
      return true;
    }
  }
  *len = m;
  return true;
}

// The two functions' common frame: |text| is the plaintext (encryption) or
// the hex text (decryption); the result is made in the module's buffer.
__attribute__((noinline)) int aes_string(lua_State *L, bool encrypt) {
  const char *text = luaL_checklstring(L, 1, nullptr);
  const KeyArg key_arg = check_key(L, 2);
  const size_t n = std::strlen(text);
  // Twice the rounded length must fit in memory's own size type.
  if (encrypt && n > (SIZE_MAX - 1) / 2 - kAesBlock) return 0;
  const size_t need = encrypt ? 2 * round_to_block(n) + 1 : n / 2 > kAesBlock ? n / 2 : kAesBlock;
  Scratch *buf = claim_scratch(L, need);
  if (!buf) return 0;
  unsigned char key[16];
  load_key(key_arg.bytes, key_arg.len, key);
  const auto *in = reinterpret_cast<const unsigned char *>(text);
  // Encryption writes only ciphertext: nothing to wipe.
  size_t len = 2 * round_to_block(n), written = 0;
  const bool ok = encrypt ? encrypt_to_hex(in, n, key, reinterpret_cast<char *>(buf->data))
                          : decrypt_from_hex(text, n / 2, key, buf->data, &len, &written);
  OPENSSL_cleanse(key, sizeof key);
  if (ok) lua_pushlstring(L, reinterpret_cast<const char *>(buf->data), len);
  release_scratch(buf, written);
  return ok ? 1 : 0;
}

}  // namespace

int l_aes_enc(lua_State *L) { return aes_string(L, true); }
int l_aes_dec(lua_State *L) { return aes_string(L, false); }

}  // namespace vexan
