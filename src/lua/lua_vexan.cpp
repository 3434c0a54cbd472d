// The module's loader and its function table.
#include "common/wipe.h"
#include "lua/lua_api.h"
#include "lua/module.h"
#include "vexan.h"

#include <cstdlib>

namespace vexan {

namespace {

constexpr char kScratchMeta[] = "vexan.scratch";

__attribute__((cold)) int scratch_gc(lua_State *L) {
  if (auto *s = static_cast<Scratch *>(lua_touserdata(L, 1))) {
    s->kept = false;
    release_scratch(s, s->size);
  }
  return 0;
}

const luaL_Reg kScratchMethods[] = {{"__gc", scratch_gc}, {nullptr, nullptr}};

__attribute__((noinline, cold)) Scratch *new_scratch(lua_State *L, bool kept) {
  auto *s = static_cast<Scratch *>(lua_newuserdata(L, sizeof(Scratch)));
  *s = Scratch{nullptr, 0, false, kept, nullptr, 0};
  if (luaL_newmetatable(L, kScratchMeta)) set_functions(L, kScratchMethods, 0);
  lua_setmetatable(L, -2);
  return s;
}

// Sizes a buffer up to kScratchKeep comes in: powers of two from 4 KiB, so
// that a run of growing calls reallocates the module's a few times only.
size_t buffer_size(size_t len) {
  if (len > kScratchKeep) return len;
  size_t size = size_t{4} << 10;
  while (size < len) size *= 2;
  return size < kScratchKeep ? size : kScratchKeep;
}

// Whether a function of the module that owns |s| is running on |L| below
// the calling one.
bool module_running(lua_State *L, const Scratch *s) {
  lua_Debug ar;
  for (int level = 1; lua_getstack(L, level, &ar); ++level) {
    lua_getinfo(L, "fS", &ar);
    bool ours = false;
    // The module's functions are C functions ("C"), their upvalues its own.
    if (ar.what[0] == 'C' && lua_getupvalue(L, -1, 1)) {
      ours = lua_touserdata(L, -1) == s;
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    if (ours) return true;
  }
  return false;
}

// Whether the call that holds the module's buffer is gone, unwound by a
// raise before it released the buffer. A call holds it only while it
// pushes its results. On the claimer's own thread the Lua stack tells
// exactly whether it still runs. On another, a call made meanwhile (by a
// finalizer, on a coroutine the finalizer resumed) runs deeper on the same
// C stack: one claiming from no deeper than that claim did cannot be such
// a call. Otherwise the buffer is left alone.
__attribute__((noinline, cold)) bool claim_is_stale(lua_State *L, const Scratch *s, uintptr_t frame) {
  if (L == s->claimer) return !module_running(L, s);
  // Stacks grow downwards on every target of the module.
  return frame >= s->claim_frame;
}

}  // namespace

__attribute__((noinline)) Scratch *claim_scratch(lua_State *L, size_t len) {
  const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  auto *s = static_cast<Scratch *>(lua_touserdata(L, lua_upvalueindex(1)));
  if (s && s->busy && claim_is_stale(L, s, frame)) {
    wipe(s->data, s->size);
    s->busy = false;
  }
  if (!s || s->busy) {
    s = new_scratch(L, false);
  } else if (s->size >= len) {
    s->busy = true;
    s->claimer = L;
    s->claim_frame = frame;
    return s;
  }
  // The module's buffer was wiped at its last release. Ordinary memory: what
  // it holds becomes a Lua string anyway, and the allocator reuses it
  // between calls where fresh pages would be faulted in and zeroed.
  std::free(s->data);
  const size_t size = buffer_size(len);
  s->data = static_cast<unsigned char *>(std::malloc(size));
  s->size = s->data ? size : 0;
  s->busy = s->data != nullptr;
  s->claimer = L;
  s->claim_frame = frame;
  return s->data ? s : nullptr;
}

__attribute__((noinline)) void release_scratch(Scratch *s, size_t len) {
  if (len) wipe(s->data, len);
  s->busy = false;
  if (s->kept && s->size <= kScratchKeep) return;
  std::free(s->data);
  s->data = nullptr;
  s->size = 0;
}

namespace {

const luaL_Reg kFunctions[] = {
    {"aes_enc", l_aes_enc},           {"aes_dec", l_aes_dec},   {"aes_enc_file", l_aes_enc_file},
    {"aes_dec_file", l_aes_dec_file}, {"gen_keys", l_gen_keys}, {"encrypt", l_encrypt},
    {"decrypt", l_decrypt},           {nullptr, nullptr},
};

#if LUA_VERSION_NUM >= 502
// Gives the module table on top of the stack the 5.1 lifetime, which
// luaL_register gave it and which is gone from 5.2 on: a global that a
// second load reuses, recorded in package.loaded.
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
}
#endif

}  // namespace

int open_module(lua_State *L) {
  // One buffer, below everything else, for both registrations; a C function
  // returns the values on top, so it may stay there.
  new_scratch(L, true);
  luaL_newmetatable(L, "vexan.meta");
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
  lua_pushvalue(L, -2);
  set_functions(L, kFunctions, 1);
  lua_settop(L, -2);
#if LUA_VERSION_NUM >= 502
  open_module_table(L);
  lua_pushvalue(L, -2);
  luaL_setfuncs(L, kFunctions, 1);
#else
  lua_pushvalue(L, -1);
  luaL_openlib(L, "vexan", kFunctions, 1);
#endif
  return 1;
}

}  // namespace vexan

extern "C" int luaopen_vexan(lua_State *L) { return vexan::open_module(L); }
