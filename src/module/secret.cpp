// Scratch memory for results made from secrets (a plaintext, the text of a
// private exponent), wiped on every path out of the Lua function. The
// function wipes it itself once the result is pushed; a push can raise a
// memory error, though, and then the function never gets there. So for the
// time of the push only, the scratch carries a metatable whose __gc wipes
// it before the collector frees it. Outside that window it has none, so an
// ordinary call costs no finaliser run.
#include "module/lua_api.h"

#include <openssl/crypto.h>

namespace vexan {
namespace {

// Registry key of the metatable: the address of this object.
const char kSecretMeta = 0;

// The block starts with the number of bytes to wipe.
struct SecretHeader {
  size_t len;
};

int wipe_on_collect(lua_State *L) {
  auto *h = static_cast<SecretHeader *>(lua_touserdata(L, 1));
  if (h) OPENSSL_cleanse(h + 1, h->len);
  return 0;
}

}  // namespace

void open_secret_scratch(lua_State *L) {
  lua_pushlightuserdata(L, const_cast<char *>(&kSecretMeta));
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, wipe_on_collect);
  lua_setfield(L, -2, "__gc");
  lua_rawset(L, LUA_REGISTRYINDEX);
}

SecretScratch secret_scratch(lua_State *L, size_t len) {
  auto *h = static_cast<SecretHeader *>(lua_newuserdata(L, sizeof(SecretHeader) + (len ? len : 1)));
  h->len = len;
  return SecretScratch{reinterpret_cast<unsigned char *>(h + 1), lua_gettop(L)};
}

int push_secret(lua_State *L, const SecretScratch &s, const char *const *texts, int count) {
  // Neither call allocates, so nothing can raise before the guard is set.
  lua_pushlightuserdata(L, const_cast<char *>(&kSecretMeta));
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_setmetatable(L, s.index);
  for (int i = 0; i < count; ++i) lua_pushstring(L, texts[i]);
  OPENSSL_cleanse(s.data, static_cast<SecretHeader *>(lua_touserdata(L, s.index))->len);
  lua_pushnil(L);
  lua_setmetatable(L, s.index);
  return count;
}

}  // namespace vexan
