// Lua gen_keys / encrypt / decrypt: RSA with keys as hex text.
#include "cipher/rsa.h"
#include "lua/lua_api.h"

#include <cstring>

namespace vexan {

int l_gen_keys(lua_State *L) {
  // d's text is a secret until it is a Lua string: the caller's from then on.
  constexpr size_t len = 3 * kRsaGenTextCap;
  Scratch *buf = claim_scratch(L, len);
  if (!buf) return 0;
  char *n = reinterpret_cast<char *>(buf->data), *e = n + kRsaGenTextCap, *d = e + kRsaGenTextCap;
  const bool ok = rsa_gen_keys(n, e, d).ok();
  if (ok) {
    lua_pushstring(L, n);
    lua_pushstring(L, e);
    lua_pushstring(L, d);
  }
  release_scratch(buf, len);
  return ok ? 3 : 0;
}

int l_encrypt(lua_State *L) {
  const char *plain = luaL_checklstring(L, 1, nullptr);
  const char *n = luaL_checklstring(L, 2, nullptr);
  const char *e = luaL_checklstring(L, 3, nullptr);
  Scratch *buf = claim_scratch(L, 2 * rsa_modulus_bound(n) + 1);
  if (!buf) return 0;
  // Only the ciphertext is written there: nothing to wipe.
  char *out = reinterpret_cast<char *>(buf->data);
  const bool ok = rsa_encrypt_hex(plain, std::strlen(plain), n, e, out).ok();
  if (ok) lua_pushstring(L, out);
  release_scratch(buf, 0);
  return ok ? 1 : 0;
}

int l_decrypt(lua_State *L) {
  const char *cipher = luaL_checklstring(L, 1, nullptr);
  const char *n = luaL_checklstring(L, 2, nullptr);
  const char *e = luaL_checklstring(L, 3, nullptr);
  const char *d = luaL_checklstring(L, 4, nullptr);
  const size_t len = rsa_modulus_bound(n) + 1;
  Scratch *buf = claim_scratch(L, len);
  if (!buf) return 0;
  const bool ok = rsa_decrypt_hex(cipher, n, e, d, buf->data).ok();
  if (ok) lua_pushstring(L, reinterpret_cast<const char *>(buf->data));
  release_scratch(buf, len);
  return ok ? 1 : 0;
}

}  // namespace vexan
