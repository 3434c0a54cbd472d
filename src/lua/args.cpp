/*
 * Fetches and checks Lua arguments, and raises an error worded with the function's name from its
 * second upvalue. The checks rely on a raise not returning, so code after arg_error runs just for
 * good arguments. Returned pointers lead into Lua's own strings or a work buffer on the stack, and
 * hold while those stay there.
 */
#include "lua/args.h"

#include "age/age.h"
#include "keys/aes_key.h"
#include "lua/lua_box.h"

#include <cstring>

namespace vexan {

int arg_error(lua_State *L, int arg, const char *message) {
  return luaL_error(L, "bad argument #%d to '%s' (%s)", arg, lua_tostring(L, lua_upvalueindex(2)), message);
}

const char *check_string(lua_State *L, int arg, size_t *len) {
  const char *s = lua_tolstring(L, arg, len);
  if (!s) {
    lua_pushfstring(L, "string expected, got %s", luaL_typename(L, arg));
    arg_error(L, arg, lua_tostring(L, -1));
  }
  return s;
}

const char *opt_string(lua_State *L, int arg, size_t *len) {
  if (lua_isnoneornil(L, arg)) {
    *len = 0;
    return nullptr;
  }
  return check_string(L, arg, len);
}

static_assert(sealed::kKeyLen == kAesKeyLen, "a box key is an AES key's length");

BoxKey check_box_key(lua_State *L, int arg, Work **decoded) {
  size_t len = 0;
  const char *bytes = check_string(L, arg, &len);
  *decoded = nullptr;
  // Length decides first: 16 bytes are taken as a raw key even when they all look like hex digits.
  if (len == sealed::kKeyLen) return *reinterpret_cast<const unsigned char(*)[sealed::kKeyLen]>(bytes);
  if (len >= kHexKeyLen && len < kAesKeyProbe) {
    Work *w = new_work(L, sizeof(AesKeyBytes));
    auto *k = reinterpret_cast<AesKeyBytes *>(w->data);
    std::memcpy(k->bytes, bytes, len);
    k->len = len;
    k->longer = false;
    if (aes_key_of_hex(k)) {
      *decoded = w;
      return *reinterpret_cast<const unsigned char(*)[sealed::kKeyLen]>(k->bytes);
    }
    // Wipes the failed decoding now; the raise below would leave it to the collector.
    done_with(w);
  }
  lua_pushfstring(L, "key of 16 bytes or 32 hex digits expected, got %d; box.new_key() makes one",
                  static_cast<int>(len));
  arg_error(L, arg, lua_tostring(L, -1));
  // Not reached, as arg_error raises; a reference return type needs something to bind to.
  return *reinterpret_cast<const unsigned char(*)[sealed::kKeyLen]>(bytes);
}

void check_strings(lua_State *L, int arg, const char *what) {
  if (lua_type(L, arg) == LUA_TSTRING) return;
  if (lua_type(L, arg) != LUA_TTABLE) arg_error(L, arg, what);
  const int n = list_length(L, arg);
  if (n == 0) arg_error(L, arg, what);
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, arg, i);
    // Tests the type without converting, so a number in the list is refused, unlike in
    // check_string.
    const bool ok = lua_type(L, -1) == LUA_TSTRING;
    lua_pop(L, 1);
    if (!ok) arg_error(L, arg, what);
  }
}

int check_work_factor(lua_State *L, int arg, int dflt) {
  if (lua_isnoneornil(L, arg)) return dflt;
  if (!lua_isnumber(L, arg)) {
    lua_pushfstring(L, "number expected, got %s", luaL_typename(L, arg));
    arg_error(L, arg, lua_tostring(L, -1));
  }
  // The negated range test below also refuses NaN, which fails both comparisons.
  const lua_Number v = lua_tonumber(L, arg);
  // In range first: the conversion to int is defined only there.
  if (!(v >= 1 && v <= age::kWorkFactorCeiling) || v != static_cast<int>(v))
    arg_error(L, arg, "work factor of 1 to 30 expected");
  return static_cast<int>(v);
}

}  // namespace vexan
