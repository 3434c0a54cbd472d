// The module's loader and its function table.
#include "module/lua_api.h"
#include "module/module.h"

#include <cstring>

namespace vexan {

KeyArg check_key(lua_State *L, int arg) {
  KeyArg key{nullptr, 0};
  key.bytes = luaL_checklstring(L, arg, &key.len);
  return key;
}

unsigned char *scratch(lua_State *L, size_t len) {
  return static_cast<unsigned char *>(lua_newuserdata(L, len ? len : 1));
}

namespace {

const luaL_Reg kFunctions[] = {
    {"aes_enc", l_aes_enc},           {"aes_dec", l_aes_dec},   {"aes_enc_file", l_aes_enc_file},
    {"aes_dec_file", l_aes_dec_file}, {"gen_keys", l_gen_keys}, {"encrypt", l_encrypt},
    {"decrypt", l_decrypt},           {nullptr, nullptr},
};

#if LUA_VERSION_NUM >= 502
// luaL_register is gone from 5.2 on: store the functions into the table on
// top of the stack, and give the module table the 5.1 lifetime (a global
// that a second load reuses, recorded in package.loaded).
void set_functions(lua_State *L) {
  for (const luaL_Reg *r = kFunctions; r->name; ++r) {
    lua_pushcfunction(L, r->func);
    lua_setfield(L, -2, r->name);
  }
}

void open_module_table(lua_State *L) {
  lua_getglobal(L, "vexan");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "vexan");
  }
  luaL_getsubtable(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, "vexan");
  lua_pop(L, 1);
  set_functions(L);
}
#endif

}  // namespace

int open_module(lua_State *L) {
  open_secret_scratch(L);
  luaL_newmetatable(L, "vexan.meta");
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
#if LUA_VERSION_NUM >= 502
  set_functions(L);
  lua_settop(L, -2);
  open_module_table(L);
#else
  luaL_register(L, nullptr, kFunctions);
  lua_settop(L, -2);
  luaL_register(L, "vexan", kFunctions);
#endif
  return 1;
}

}  // namespace vexan
