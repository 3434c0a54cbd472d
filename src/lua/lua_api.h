// The Lua side of the module: the lua_CFunctions of the function table and
// the argument helpers they share.
#pragma once

#include "lua/args.h"

#include <cstddef>
#include <cstdint>

namespace vexan {

int l_aes_enc(lua_State *L);
int l_aes_dec(lua_State *L);
int l_aes_enc_file(lua_State *L);
int l_aes_dec_file(lua_State *L);
int l_gen_keys(lua_State *L);
int l_encrypt(lua_State *L);
int l_decrypt(lua_State *L);

// A work buffer that outlives the call: each loaded module keeps one (the
// first upvalue of its functions), grown on demand and kept between calls
// up to kScratchKeep bytes, so that a call up to that size allocates nothing
// but its result, and a larger one a single buffer, freed when it returns.
// Its owner, a userdata, wipes and frees it when collected.
struct Scratch {
  unsigned char *data;
  size_t size;
  bool busy;  // claimed by a call that has not released it
  bool kept;  // the module's own; otherwise a call's, freed on release
  // Where the call that claimed it runs: its thread, and the frame of its
  // claim on the C stack.
  lua_State *claimer;
  uintptr_t claim_frame;
};
constexpr size_t kScratchKeep = size_t{256} << 10;

// claim_scratch returns a buffer of at least |len| bytes: the module's when
// it is free, otherwise one of the call's own, owned by a userdata left on
// the stack. Null when memory runs out. May raise a Lua memory error: call
// it before acquiring anything. The module's buffer is busy until released:
// a call that runs inside another (a finalizer run by a push) gets one of
// its own. A raise between claim and release (an error from a finalizer or
// a memory error, in a push) leaves it busy: the next claim that can tell
// that call gone wipes it and takes it over, and the module's collection
// wipes it in any case.
Scratch *claim_scratch(lua_State *L, size_t len);

// release_scratch wipes the first |len| bytes of the buffer and gives it
// back, freeing it if it was the call's own or larger than kScratchKeep.
// Call it after the pushes.
void release_scratch(Scratch *s, size_t len);

}  // namespace vexan
