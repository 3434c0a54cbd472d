// The Lua face of the sealed format, require "vexan.box": seal and open
// strings (as hex text) and files, new_key. Failures are nil and a reason;
// wrong argument types and keys that are not 16 bytes raise.
//
// Nothing with a destructor lives across a Lua call that can raise: each
// function fetches its arguments, takes its work buffer from Lua (a
// userdata whose finalizer wipes it, should a push raise), calls the core
// and pushes the result.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "cipher/hex.h"
#include "common/error.h"
#include "common/path.h"
#include "sealed/sealed.h"

#include <cstring>

namespace vexan {
namespace {

constexpr char kWorkMeta[] = "vexan.box.work";

// A work buffer: its length, then its bytes.
struct Work {
  size_t len;
  unsigned char data[1];
};

// Wipes at memset speed: OPENSSL_cleanse stores a byte at a time, which
// for a large plaintext costs more than opening it. The empty asm, which
// the compiler must assume reads the buffer, keeps the stores from being
// dropped as dead.
void wipe(unsigned char *p, size_t n) {
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

int work_gc(lua_State *L) {
  auto *w = static_cast<Work *>(lua_touserdata(L, 1));
  if (w && w->len) wipe(w->data, w->len);
  if (w) w->len = 0;
  return 0;
}

// Pushes a work buffer of |len| bytes and returns it; raises when Lua's
// memory runs out.
Work *new_work(lua_State *L, size_t len) {
  if (len > static_cast<size_t>(-1) - sizeof(Work)) luaL_error(L, "not enough memory");
  auto *w = static_cast<Work *>(lua_newuserdata(L, sizeof(Work) + len));
  w->len = 0;
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_setmetatable(L, -2);
  w->len = len;
  return w;
}

// Wipes the buffer once its result is pushed; |secret| false: it held
// nothing that needs wiping.
void done_with(Work *w, bool secret = true) {
  if (secret) wipe(w->data, w->len);
  w->len = 0;
}

// The key argument, used where Lua keeps it: no copy to wipe.
using Key = const unsigned char (&)[sealed::kKeyLen];
Key check_key(lua_State *L, int arg) {
  size_t len = 0;
  const char *bytes = luaL_checklstring(L, arg, &len);
  if (len != sealed::kKeyLen) luaL_argerror(L, arg, "key of 16 bytes expected");
  return *reinterpret_cast<const unsigned char(*)[sealed::kKeyLen]>(bytes);
}

sealed::Context check_context(lua_State *L, int arg) {
  sealed::Context c;
  c.bytes = reinterpret_cast<const unsigned char *>(luaL_optlstring(L, arg, "", &c.len));
  return c;
}

// Pushes nil and the reason of |e|; the format's reasons as they are, the
// system's with what they concerned.
int push_failure(lua_State *L, const Error &e) {
  lua_pushnil(L);
  const char *what = "";
  if (e.code == Code::kSystem || e.code == Code::kNotRegular || e.code == Code::kSameFile ||
      e.code == Code::kSharedSticky || e.code == Code::kZeroInPath) {
    if (e.subject == Subject::kSource) what = "source: ";
    if (e.subject == Subject::kDestination) what = "destination: ";
  }
  lua_pushstring(L, what);
  lua_pushstring(L, error_message(e));
  lua_concat(L, 2);
  return 2;
}

int l_seal(lua_State *L) {
  size_t n = 0;
  const auto *plain = reinterpret_cast<const unsigned char *>(luaL_checklstring(L, 1, &n));
  Key key = check_key(L, 2);
  const sealed::Context context = check_context(L, 3);
  const size_t len = sealed::sealed_length(n);
  if (len == 0 || len > (static_cast<size_t>(-1) - 1) / 2) return luaL_error(L, "not enough memory");
  // The sealed bytes go to the second half, and become hex text in place.
  Work *w = new_work(L, 2 * len + 1);
  const Error e = sealed::seal(key, context, plain, n, w->data + len);
  if (!e.ok()) return push_failure(L, e);
  bytes_to_hex(w->data + len, len, reinterpret_cast<char *>(w->data));
  lua_pushlstring(L, reinterpret_cast<const char *>(w->data), 2 * len);
  done_with(w, false);  // the sealed text only
  return 1;
}

int l_open(lua_State *L) {
  size_t n = 0;
  const char *text = luaL_checklstring(L, 1, &n);
  Key key = check_key(L, 2);
  const sealed::Context context = check_context(L, 3);
  // The sealed bytes, then room for the plaintext.
  const size_t bytes = n / 2;
  Work *w = new_work(L, 2 * bytes);
  Error e;
  size_t len = 0;
  bool digits = false;
  if (n % 2 == 0) hex_to_bytes(text, n, w->data, &digits);
  if (!digits)
    e = fail(Code::kNotSealed, Subject::kSource);
  else
    e = sealed::open(key, context, w->data, bytes, w->data + bytes, &len);
  if (!e.ok()) {
    done_with(w);
    return push_failure(L, e);
  }
  lua_pushlstring(L, reinterpret_cast<const char *>(w->data + bytes), len);
  done_with(w);
  return 1;
}

int file_call(lua_State *L, bool seal) {
  size_t src_len = 0, dst_len = 0;
  const char *src = luaL_checklstring(L, 1, &src_len);
  const char *dst = luaL_checklstring(L, 2, &dst_len);
  Key key = check_key(L, 3);
  if (!is_path(src, src_len)) return push_failure(L, fail(Code::kZeroInPath, Subject::kSource));
  if (!is_path(dst, dst_len)) return push_failure(L, fail(Code::kZeroInPath, Subject::kDestination));
  const Error e = seal ? sealed::seal_file(src, dst, key) : sealed::open_file(src, dst, key);
  if (!e.ok()) return push_failure(L, e);
  lua_pushboolean(L, 1);
  return 1;
}

int l_seal_file(lua_State *L) { return file_call(L, true); }
int l_open_file(lua_State *L) { return file_call(L, false); }

int l_new_key(lua_State *L) {
  Work *w = new_work(L, sealed::kKeyLen);
  const Error e = sealed::new_key(*reinterpret_cast<unsigned char(*)[sealed::kKeyLen]>(w->data));
  if (!e.ok()) return push_failure(L, e);
  lua_pushlstring(L, reinterpret_cast<const char *>(w->data), sealed::kKeyLen);
  done_with(w);
  return 1;
}

const luaL_Reg kFunctions[] = {
    {"seal", l_seal},           {"open", l_open},       {"seal_file", l_seal_file},
    {"open_file", l_open_file}, {"new_key", l_new_key}, {nullptr, nullptr},
};

}  // namespace
}  // namespace vexan

extern "C" __attribute__((visibility("default"))) int luaopen_vexan_box(lua_State *L) {
  lua_newtable(L);
  // The work buffers' metatable, the functions' upvalue.
  luaL_newmetatable(L, vexan::kWorkMeta);
  lua_pushcfunction(L, vexan::work_gc);
  lua_setfield(L, -2, "__gc");
#if LUA_VERSION_NUM >= 502
  luaL_setfuncs(L, vexan::kFunctions, 1);
#else
  for (const luaL_Reg *r = vexan::kFunctions; r->name; ++r) {
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, r->func, 1);
    lua_setfield(L, -3, r->name);
  }
  lua_pop(L, 1);
#endif
  return 1;
}
