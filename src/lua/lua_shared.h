// What both Lua faces share (luaopen_vexan of lua_vexan.cpp, luaopen_vexan_box
// of lua_box.cpp): registering functions on every Lua version, and the key
// argument. Header-only: the two modules are separate objects, linked from
// no common Lua object.
#pragma once

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstddef>

namespace vexan {

// set_functions stores the functions of |regs| into the table below |nup|
// upvalues on top of the stack, each with those upvalues, and pops the
// upvalues.
inline void set_functions(lua_State *L, const luaL_Reg *regs, int nup) {
#if LUA_VERSION_NUM >= 502
  luaL_setfuncs(L, regs, nup);
#else
  luaL_openlib(L, nullptr, regs, nup);
#endif
}

// A key argument, fetched with its length so that its zero bytes count as
// key bytes and nothing past its end is read; used where Lua keeps it, so
// there is no copy to wipe.
struct KeyArg {
  const char *bytes;
  size_t len;
};

// check_key fetches the key argument |arg|, raising when it is not a
// string; with |exact|, also when it is not exactly 16 bytes long.
inline KeyArg check_key(lua_State *L, int arg, bool exact = false) {
  KeyArg key{nullptr, 0};
  key.bytes = luaL_checklstring(L, arg, &key.len);
  if (exact && key.len != 16) luaL_argerror(L, arg, "key of 16 bytes expected");
  return key;
}

}  // namespace vexan
