// The Lua module's entry, for the exported luaopen_vexan.
#pragma once

struct lua_State;

namespace vexan {

// open_module registers the function table in the registry table
// "vexan.meta" and in the module table, which it leaves on the stack; returns 1.
int open_module(lua_State *L);

}  // namespace vexan
