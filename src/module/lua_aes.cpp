// Lua aes_enc / aes_dec: strings to uppercase hex text and back.
#include "cipher/aes.h"
#include "cipher/hex.h"
#include "module/lua_api.h"

#include <cstdint>
#include <cstring>

namespace vexan {

int l_aes_enc(lua_State *L) {
  const char *plain = luaL_checklstring(L, 1, nullptr);
  const KeyArg key_arg = check_key(L, 2);
  const size_t n = std::strlen(plain);
  // Twice the rounded length must fit in memory's own size type.
  if (n > (SIZE_MAX - 1) / 2 - kAesBlock) return 0;
  const size_t r = round_to_block(n);
  // The ciphertext goes to the second half and is turned into hex in place.
  unsigned char *buf = scratch(L, 2 * r + 1);
  unsigned char key[16];
  load_key(key_arg.bytes, key_arg.len, key);
  const bool ok = aes_cbc_encrypt(reinterpret_cast<const unsigned char *>(plain), n, buf + r, key);
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return 0;
  bytes_to_hex(buf + r, r, reinterpret_cast<char *>(buf));
  lua_pushlstring(L, reinterpret_cast<const char *>(buf), 2 * r);
  return 1;
}

int l_aes_dec(lua_State *L) {
  const char *hex = luaL_checklstring(L, 1, nullptr);
  const KeyArg key_arg = check_key(L, 2);
  const size_t len = std::strlen(hex);
  const size_t m = len / 2;
  const size_t out_len = m > kAesBlock ? m : kAesBlock;
  // Decoded and decrypted in place; one spare byte ends the text at m.
  const SecretScratch secret = secret_scratch(L, out_len + 1);
  unsigned char *buf = secret.data;
  hex_to_bytes(hex, len, buf);
  unsigned char key[16];
  load_key(key_arg.bytes, key_arg.len, key);
  const bool ok = aes_cbc_decrypt(buf, m, buf, key);
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return 0;
  buf[m] = 0;
  const char *const result[] = {reinterpret_cast<const char *>(buf)};
  return push_secret(L, secret, result, 1);
}

}  // namespace vexan
