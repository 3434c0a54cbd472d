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

// Per kind: what it is, the readers that read it (a bit per Opens: their
// own refusal stands), and what opens it as a message and as a file.
struct KindText {
  const char *what;
  unsigned char reads;
  const char *message, *file;
};
constexpr unsigned char kNoReader = 0, kAnyReader = 7;
constexpr const char kByTool[] = "vexan open --passphrase";
constexpr KindText kKindTexts[] = {
    {nullptr, kAnyReader, nullptr, nullptr},
    {"a vexan sealed %s under a key", 1 << 0, "vexan.box.open", "vexan.box.open_file"},
    {"a vexan sealed %s under a passphrase", kNoReader, kByTool, kByTool},
    {"an age %s for identities", 1 << 1, "vexan.box.open_with", "vexan.box.open_file_with"},
    {"an age %s sealed to a passphrase", 1 << 2, "vexan.box.open_with_passphrase", kByTool},
    {"an age %s in ASCII armor", 6, "vexan.box.open_with or vexan.box.open_with_passphrase",
     "vexan.box.open_file_with"},
    {"a legacy container", kNoReader, "vexan.aes_dec_file", "vexan.aes_dec_file"},
};

}  // namespace

int push_open_failure(lua_State *L, const Error &e, Opens opens, SealedKind kind, bool file, const char *src,
                      const char *dst) {
  const KindText &t = kKindTexts[static_cast<int>(blames_key(e.code) ? kind : SealedKind::kNone)];
  if (t.reads & (1 << static_cast<int>(opens))) return push_failure(L, e, src, dst);
  lua_pushnil(L);
  lua_pushfstring(L, src ? "source %s: " : "%s", src ? src : "");
  lua_pushfstring(L, t.what, file ? "file" : "message");
  lua_pushfstring(L, ": open it with %s", file ? t.file : t.message);
  lua_concat(L, 3);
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
