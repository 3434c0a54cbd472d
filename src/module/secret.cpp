// Scratch memory for secrets (plaintext, the text of a private exponent)
// that is wiped on every path out of a Lua function. A function wipes it
// itself after pushing its result; when a push raises a memory error the
// function never gets there, and the collector's __gc wipes the block
// before Lua frees it.
#include "module/lua_api.h"

#include <openssl/crypto.h>

namespace vexan {
namespace {

// Registry key of the metatable: the address of this object, never its value.
const char kSecretMeta = 0;

// The block starts with the number of bytes still to wipe: 0 once the
// function wiped them itself, so that the collector does no second pass.
struct SecretHeader {
  size_t len;
};
constexpr size_t kData = sizeof(SecretHeader);

SecretHeader *header_of(unsigned char *data) { return reinterpret_cast<SecretHeader *>(data - kData); }

int wipe_on_collect(lua_State *L) {
  auto *block = static_cast<unsigned char *>(lua_touserdata(L, 1));
  if (block) wipe_secret(block + kData);
  return 0;
}

}  // namespace

void open_secret_meta(lua_State *L) {
  lua_pushlightuserdata(L, const_cast<char *>(&kSecretMeta));
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, wipe_on_collect);
  lua_setfield(L, -2, "__gc");
  lua_rawset(L, LUA_REGISTRYINDEX);
}

unsigned char *secret_scratch(lua_State *L, size_t len) {
  auto *block = static_cast<unsigned char *>(lua_newuserdata(L, kData + (len ? len : 1)));
  // Set before anything secret is written: neither call allocates.
  lua_pushlightuserdata(L, const_cast<char *>(&kSecretMeta));
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_setmetatable(L, -2);
  reinterpret_cast<SecretHeader *>(block)->len = len;
  return block + kData;
}

void wipe_secret(unsigned char *data) {
  SecretHeader *h = header_of(data);
  OPENSSL_cleanse(data, h->len);
  h->len = 0;
}

}  // namespace vexan
