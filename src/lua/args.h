// Every argument check of both Lua faces (luaopen_vexan of lua_vexan.cpp,
// luaopen_vexan_box of lua_box.cpp), and registering functions on every Lua
// version. A check raises "bad argument #ARG to 'NAME' (MESSAGE)" before
// anything is acquired. NAME is the calling function's public name, its
// second upvalue ("vexan.box.seal"), which Lua 5.1 cannot find for a
// function called through a local or pcall; the legacy key check, whose
// module's functions carry no name, lets Lua name them as it always has.
#pragma once

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "common/path.h"
#include "sealed/sealed.h"

#include <cstddef>
#include <cstring>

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

// check_key fetches the legacy key argument |arg|, raising when it is not a
// string.
inline KeyArg check_key(lua_State *L, int arg) {
  KeyArg key{nullptr, 0};
  key.bytes = luaL_checklstring(L, arg, &key.len);
  return key;
}

// arg_error raises the argument error |message| for argument |arg| of a
// function whose second upvalue is its name.
int arg_error(lua_State *L, int arg, const char *message);

// check_string fetches string argument |arg| and its length (a number
// converts, as luaL_checklstring has it); opt_string the same, or null and
// 0 for none or nil.
const char *check_string(lua_State *L, int arg, size_t *len);
const char *opt_string(lua_State *L, int arg, size_t *len);

// check_path fetches path argument |arg|; |*whole| is false when it holds a
// zero byte, which would end it early and name another file: the caller
// opens nothing then.
inline const char *check_path(lua_State *L, int arg, bool *whole) {
  size_t len = 0;
  const char *path = check_string(L, arg, &len);
  *whole = is_path(path, len);
  return path;
}

// check_box_key fetches the key argument |arg| of vexan.box, given as the
// tool takes one: 16 bytes, used where Lua keeps them (|*decoded| null),
// or 32 hex digits and at most one line end, as `vexan new-key > FILE`
// writes them, decoded into a work buffer (|*decoded|) that the caller
// wipes with done_with once the key is used. The buffer is pushed: the
// caller's later arguments must be on the stack already (lua_settop).
using BoxKey = const unsigned char (&)[sealed::kKeyLen];
struct Work;
BoxKey check_box_key(lua_State *L, int arg, Work **decoded);

// check_context fetches the optional context argument |arg|.
inline sealed::Context check_context(lua_State *L, int arg) {
  sealed::Context c;
  c.bytes = reinterpret_cast<const unsigned char *>(opt_string(L, arg, &c.len));
  return c;
}

// check_bytes_form reads what seal returns from argument |arg|: "hex" (the
// default, false) or "bytes" (true).
inline bool check_bytes_form(lua_State *L, int arg) {
  size_t len = 0;
  const char *form = opt_string(L, arg, &len);
  if (len == 0 || !std::strcmp(form, "hex")) return false;
  if (!std::strcmp(form, "bytes")) return true;
  return arg_error(L, arg, "\"hex\" or \"bytes\" expected");
}

// check_strings checks that argument |arg| is a string or a non-empty list
// of strings (|what| is the message otherwise).
void check_strings(lua_State *L, int arg, const char *what);

// list_length is the length of the list argument |arg|.
inline int list_length(lua_State *L, int arg) {
#if LUA_VERSION_NUM >= 502
  return static_cast<int>(lua_rawlen(L, arg));
#else
  return static_cast<int>(lua_objlen(L, arg));
#endif
}

// check_work_factor fetches the scrypt work factor argument |arg|: a whole
// number from 1 to age's ceiling (10.5 is refused, not cut), |dflt| when
// absent.
int check_work_factor(lua_State *L, int arg, int dflt);

}  // namespace vexan
