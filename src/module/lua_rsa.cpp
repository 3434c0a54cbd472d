// Lua gen_keys / encrypt / decrypt: RSA with keys as hex text.
#include "cipher/rsa.h"
#include "module/lua_api.h"

#include <openssl/crypto.h>

#include <cstring>

namespace vexan {

int l_gen_keys(lua_State *L) {
  // d's text is a secret until it is a Lua string: the caller's from then on.
  const SecretScratch secret = secret_scratch(L, 3 * kRsaGenTextCap);
  char *n = reinterpret_cast<char *>(secret.data), *e = n + kRsaGenTextCap, *d = e + kRsaGenTextCap;
  if (!rsa_gen_keys(n, e, d).ok()) {
    OPENSSL_cleanse(secret.data, 3 * kRsaGenTextCap);
    return 0;
  }
  const char *const results[] = {n, e, d};
  return push_secret(L, secret, results, 3);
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
  const SecretScratch secret = secret_scratch(L, rsa_modulus_bound(n) + 1);
  if (!rsa_decrypt_hex(cipher, n, e, d, secret.data).ok()) return 0;
  const char *const result[] = {reinterpret_cast<const char *>(secret.data)};
  return push_secret(L, secret, result, 1);
}

}  // namespace vexan
