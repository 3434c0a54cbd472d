// Shared pieces of the fuzz targets over the module: an independent
// AES-128-CBC (EVP used directly) and a Lua state with the module loaded.
#pragma once

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_check.h"
#include "vexan.h"

namespace fuzz {

inline const unsigned char *fixed_iv() {
  static const unsigned char iv[16] = {'7', '3', '0', '5', '9', '1', '8', '2',
                                       '6', '4', 'd', 'f', 'a', 'b', 'c', 'e'};
  return iv;
}

// |in| completed with zeros to whole blocks (at least |min_blocks|), run
// through AES-128-CBC with the fixed IV.
inline Bytes reference_aes(const unsigned char *in, size_t n, const unsigned char *key, bool encrypt,
                           size_t min_blocks = 0) {
  size_t blocks = (n + 15) / 16;
  if (blocks < min_blocks) blocks = min_blocks;
  Bytes buf(blocks * 16, 0), out(blocks * 16);
  if (n) std::copy(in, in + n, buf.begin());
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  FUZZ_CHECK(EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, fixed_iv(), encrypt));
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  FUZZ_CHECK(buf.empty() ||
             EVP_CipherUpdate(ctx, out.data(), &len, buf.data(), static_cast<int>(buf.size())));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// One Lua state for the whole run, with the module table in global "vexan".
inline lua_State *lua_with_module() {
  static lua_State *L = [] {
    lua_State *s = luaL_newstate();
    lua_pushcfunction(s, luaopen_vexan);
    lua_call(s, 0, 1);
    lua_setglobal(s, "vexan");
    return s;
  }();
  return L;
}

}  // namespace fuzz
