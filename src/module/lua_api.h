// The Lua side of the module: the lua_CFunctions of the function table and
// the argument helpers they share.
#pragma once

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstddef>

namespace vexan {

int l_aes_enc(lua_State *L);
int l_aes_dec(lua_State *L);
int l_aes_enc_file(lua_State *L);
int l_aes_dec_file(lua_State *L);
int l_gen_keys(lua_State *L);
int l_encrypt(lua_State *L);
int l_decrypt(lua_State *L);

// An AES key argument, fetched with its length so that its zero bytes count
// as key bytes and nothing past its end is read.
struct KeyArg {
  const char *bytes;
  size_t len;
};
KeyArg check_key(lua_State *L, int arg);

// A plain userdata used as scratch memory: Lua owns it, so nothing leaks
// when a later push raises a memory error.
unsigned char *scratch(lua_State *L, size_t len);

// secret_scratch is scratch for bytes that must not outlive the call (a
// plaintext, a private exponent's text): |len| bytes in a userdata at stack
// index |index|. push_secret pushes the |count| zero-terminated |texts|
// made in it as Lua strings and wipes it, also when a push raises a memory
// error (the collector then wipes it before freeing it); it returns
// |count|, for the lua_CFunction to return. On a path that pushes nothing,
// wipe it with OPENSSL_cleanse. open_secret_scratch, called when the module
// opens, sets up the metatable the push uses.
struct SecretScratch {
  unsigned char *data;
  int index;
};
SecretScratch secret_scratch(lua_State *L, size_t len);
int push_secret(lua_State *L, const SecretScratch &s, const char *const *texts, int count);
void open_secret_scratch(lua_State *L);

}  // namespace vexan
