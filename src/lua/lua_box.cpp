// The Lua face of the sealed format, require "vexan.box": seal and open
// strings (the sealed bytes, or their hex text) and files, new_key; age
// files and texts, for recipients and identities or under a passphrase;
// and Ed25519 signatures in the signify and minisign formats, keys and
// signatures as the texts their files hold. Failures are nil and a reason;
// wrong argument types, keys that are not 16 bytes and recipients or
// identities that are not age's raise, naming the function
// ("vexan.box.seal") however it was called.
#include "lua/lua_box.h"

#include "common/wipe.h"

namespace vexan {

namespace {

constexpr char kWorkMeta[] = "vexan.box.work";

int work_gc(lua_State *L) {
  auto *w = static_cast<Work *>(lua_touserdata(L, 1));
  if (w && w->len) wipe(w->data, w->len);
  if (w) w->len = 0;
  return 0;
}

}  // namespace

Work *new_work(lua_State *L, size_t len) {
  if (len > static_cast<size_t>(-1) - sizeof(Work)) luaL_error(L, "not enough memory");
  auto *w = static_cast<Work *>(lua_newuserdata(L, sizeof(Work) + len));
  w->len = 0;
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_setmetatable(L, -2);
  w->len = len;
  return w;
}

void done_with(Work *w, bool secret) {
  if (!w) return;
  if (secret) wipe(w->data, w->len);
  w->len = 0;
}

int push_failure(lua_State *L, const Error &e, const char *src, const char *dst) {
  // Made in a buffer of its length (paths have no bound), below the two
  // results.
  const size_t len = error_text(e, src, dst, nullptr, 0);
  auto *text = static_cast<char *>(lua_newuserdata(L, len + 1));
  error_text(e, src, dst, text, len + 1);
  lua_pushnil(L);
  lua_pushlstring(L, text, len);
  return 2;
}

namespace {

const luaL_Reg kFunctions[] = {
    {"seal", l_seal},
    {"open", l_open},
    {"seal_file", l_seal_file},
    {"open_file", l_open_file},
    {"new_key", l_new_key},
    {"sign_keygen", l_sign_keygen},
    {"sign", l_sign},
    {"sign_file", l_sign_file},
    {"verify", l_verify},
    {"verify_file", l_verify_file},
    {"age_keygen", l_age_keygen},
    {"seal_to", l_seal_to},
    {"open_with", l_open_with},
    {"seal_file_to", l_seal_file_to},
    {"open_file_with", l_open_file_with},
    {"seal_with_passphrase", l_seal_with_passphrase},
    {"open_with_passphrase", l_open_with_passphrase},
    {nullptr, nullptr},
};

}  // namespace
}  // namespace vexan

extern "C" __attribute__((visibility("default"))) int luaopen_vexan_box(lua_State *L) {
  lua_newtable(L);
  // The work buffers' metatable, the functions' first upvalue; their full
  // name the second.
  luaL_newmetatable(L, vexan::kWorkMeta);
  lua_pushcfunction(L, vexan::work_gc);
  lua_setfield(L, -2, "__gc");
  for (const luaL_Reg *r = vexan::kFunctions; r->name; ++r) {
    lua_pushvalue(L, -1);
    lua_pushfstring(L, "vexan.box.%s", r->name);
    lua_pushcclosure(L, r->func, 2);
    lua_setfield(L, -3, r->name);
  }
  lua_pop(L, 1);
  return 1;
}
