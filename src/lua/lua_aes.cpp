// Lua aes_enc / aes_dec: strings to uppercase hex text and back.
//
// Both work in the module's buffer (lua_api.h), which the result is copied
// from.
#include "cipher/aes_hex.h"
#include "common/wipe.h"
#include "lua/lua_api.h"

#include <cstdint>

namespace vexan {
namespace {

// The two functions' common frame: |text| is the plaintext (encryption) or
// the hex text (decryption); the result is made in the module's buffer,
// sized from the Lua length: a zero byte can only end a text earlier.
__attribute__((noinline)) int aes_string(lua_State *L, bool encrypt) {
  size_t max = 0;
  const char *text = luaL_checklstring(L, 1, &max);
  const KeyArg key_arg = check_key(L, 2);
  // Twice the rounded length must fit in memory's own size type.
  if (encrypt && max > (SIZE_MAX - 1) / 2 - kAesBlock) return 0;
  const size_t need = encrypt ? aes_hex_encrypt_room(max) : aes_hex_decrypt_room(max);
  Scratch *buf = claim_scratch(L, need);
  if (!buf) return 0;
  // The cipher is given the key argument's own first 16 bytes when it has
  // them, otherwise its bytes completed with zeros in |padded|: no copy of a
  // full key is made, none to wipe.
  unsigned char padded[kAesKeyLen];
  const unsigned char *key = reinterpret_cast<const unsigned char *>(key_arg.bytes);
  if (key_arg.len < kAesKeyLen) {
    fit_aes_key(key_arg.bytes, key_arg.len, padded);
    key = padded;
  }
  // Encryption writes only ciphertext: nothing to wipe.
  size_t len = 0, written = 0;
  const bool ok = encrypt ? aes_hex_encrypt(reinterpret_cast<const unsigned char *>(text), max, key,
                                            reinterpret_cast<char *>(buf->data), &len)
                          : aes_hex_decrypt(text, max, key, buf->data, &len, &written);
  if (key == padded) wipe(padded, sizeof padded);
  if (ok) lua_pushlstring(L, reinterpret_cast<const char *>(buf->data), len);
  release_scratch(buf, written);
  return ok ? 1 : 0;
}

}  // namespace

int l_aes_enc(lua_State *L) { return aes_string(L, true); }
int l_aes_dec(lua_State *L) { return aes_string(L, false); }

}  // namespace vexan
