// Lua aes_enc_file / aes_dec_file: thin wrappers around the file container.
#include "common/path.h"
#include "common/wipe.h"
#include "container/container.h"
#include "keys/aes_key.h"
#include "lua/lua_api.h"

#include <cstdio>
#include <cstdlib>

namespace vexan {
namespace {

int file_call(lua_State *L, Direction direction) {
  size_t src_len = 0, dst_len = 0;
  const char *src = luaL_checklstring(L, 1, &src_len);
  const char *dst = luaL_checklstring(L, 2, &dst_len);
  const char *flag = luaL_checklstring(L, 3, nullptr);
  const KeyArg key_arg = check_key(L, 4);
  // atoi's reading of the flag; a single digit, as callers pass it, without
  // the call (strtol's locale-aware scan costs more than the rest of the
  // argument checks on the device).
  const bool key_file = flag[0] >= '0' && flag[0] <= '9' && !flag[1] ? flag[0] == '0' : !std::atoi(flag);
  // A zero byte in a path would name another file: nothing is opened.
  if (!is_path(src, src_len) || !is_path(dst, dst_len) || (key_file && !is_path(key_arg.bytes, key_arg.len)))
    return 0;
  unsigned char key[kAesKeyLen];
  const bool ok = load_aes_key(key_arg.bytes, key_arg.len, key_file, key).ok() &&
                  crypt_file(src, dst, direction, key, stdout, nullptr).ok();
  wipe(key, sizeof key);
  if (!ok) return 0;
  // Success is the key argument itself, a true value, whatever follows it.
  lua_pushvalue(L, 4);
  return 1;
}

}  // namespace

int l_aes_enc_file(lua_State *L) { return file_call(L, Direction::kEncrypt); }
int l_aes_dec_file(lua_State *L) { return file_call(L, Direction::kDecrypt); }

}  // namespace vexan
