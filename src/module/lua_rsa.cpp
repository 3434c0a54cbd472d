// Lua gen_keys / encrypt / decrypt: RSA with keys as hex text.
#include "cipher/rsa.h"
#include "module/lua_api.h"

#include <cstring>

namespace vexan {

int l_gen_keys(lua_State *L) {
  // d's text is a secret until it is a Lua string: the caller's from then on.
  char *texts = reinterpret_cast<char *>(secret_scratch(L, 3 * kRsaGenTextCap));
  char *n = texts, *e = texts + kRsaGenTextCap, *d = texts + 2 * kRsaGenTextCap;
  if (!rsa_gen_keys(n, e, d).ok()) return 0;
  lua_pushstring(L, n);
  lua_pushstring(L, e);
  lua_pushstring(L, d);
  wipe_secret(reinterpret_cast<unsigned char *>(texts));
  return 3;
}

int l_encrypt(lua_State *L) {
  const char *plain = luaL_checklstring(L, 1, nullptr);
  const char *n = luaL_checklstring(L, 2, nullptr);
  const char *e = luaL_checklstring(L, 3, nullptr);
  char *out = reinterpret_cast<char *>(scratch(L, 2 * rsa_modulus_bound(n) + 1));
  if (!rsa_encrypt_hex(plain, std::strlen(plain), n, e, out).ok()) return 0;
  lua_pushstring(L, out);
  return 1;
}

int l_decrypt(lua_State *L) {
  const char *cipher = luaL_checklstring(L, 1, nullptr);
  const char *n = luaL_checklstring(L, 2, nullptr);
  const char *e = luaL_checklstring(L, 3, nullptr);
  const char *d = luaL_checklstring(L, 4, nullptr);
  unsigned char *out = secret_scratch(L, rsa_modulus_bound(n) + 1);
  if (!rsa_decrypt_hex(cipher, n, e, d, out).ok()) return 0;
  lua_pushstring(L, reinterpret_cast<const char *>(out));
  wipe_secret(out);
  return 1;
}

}  // namespace vexan
