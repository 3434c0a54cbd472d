// What the features of require "vexan.box" share: the work buffers, the
// failure result, and the lua_CFunctions that luaopen_vexan_box registers.
//
// Nothing with a destructor lives across a Lua call that can raise: each
// function fetches its arguments, takes its work buffer from Lua (a
// userdata whose finalizer wipes it, should a push raise), calls the core
// and pushes the result.
#pragma once

#include "common/error.h"
#include "formats/sealed_kind.h"
#include "lua/args.h"

#include <cstddef>

namespace vexan {

// A work buffer: its length, then its bytes.
struct Work {
  size_t len;
  unsigned char data[1];
};

// new_work pushes a work buffer of |len| bytes and returns it; raises when
// Lua's memory runs out.
Work *new_work(lua_State *L, size_t len);

// done_with wipes the buffer (none: null) once its result is pushed;
// |secret| false: it held nothing that needs wiping.
void done_with(Work *w, bool secret = true);

// push_failure pushes nil and the reason of |e| (error_text's, with the
// paths |src| and |dst| of a file call) and returns 2.
int push_failure(lua_State *L, const Error &e, const char *src = nullptr, const char *dst = nullptr);

// What an open function reads a source with.
enum class Opens : unsigned char { kKey, kIdentities, kPassphrase };

// push_open_failure is push_failure for an open function that reads with
// |opens| and refused a source of |kind| (a file's, |file|): when |e| blames
// the key and such a function cannot read that kind, the reason says what
// the source is and which function opens it.
int push_open_failure(lua_State *L, const Error &e, Opens opens, SealedKind kind, bool file,
                      const char *src = nullptr, const char *dst = nullptr);

// The sealed format (lua_sealed.cpp).
int l_seal(lua_State *L);
int l_open(lua_State *L);
int l_seal_file(lua_State *L);
int l_open_file(lua_State *L);
int l_new_key(lua_State *L);

// Signatures (lua_sign.cpp).
int l_sign_keygen(lua_State *L);
int l_sign(lua_State *L);
int l_sign_file(lua_State *L);
int l_verify(lua_State *L);
int l_verify_file(lua_State *L);

// age (lua_age.cpp).
int l_age_keygen(lua_State *L);
int l_seal_to(lua_State *L);
int l_open_with(lua_State *L);
int l_seal_file_to(lua_State *L);
int l_open_file_with(lua_State *L);
int l_seal_with_passphrase(lua_State *L);
int l_open_with_passphrase(lua_State *L);

}  // namespace vexan
