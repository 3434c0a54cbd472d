// vexan.box's sealed format: seal and open strings (the sealed bytes, or
// their hex text) and files, new_key.
#include "cipher/hex.h"
#include "common/formats.h"
#include "lua/lua_box.h"
#include "sealed/sealed.h"

namespace vexan {
namespace {

int file_call(lua_State *L, bool seal) {
  bool src_whole = false, dst_whole = false;
  const char *src = check_path(L, 1, &src_whole);
  const char *dst = check_path(L, 2, &dst_whole);
  Work *decoded = nullptr;
  BoxKey key = check_box_key(L, 3, &decoded);
  // A zero byte in a path names no file: nothing is opened.
  const bool whole = src_whole && dst_whole;
  const Error e = !whole ? fail(Code::kZeroInPath, src_whole ? Subject::kDestination : Subject::kSource)
                  : seal ? sealed::seal_file(src, dst, key)
                         : sealed::open_file(src, dst, key);
  done_with(decoded);
  if (!e.ok() && !whole) return push_failure(L, e);
  if (!e.ok())
    return push_open_failure(L, e, Opens::kKey,
                             !seal && blames_key(e.code) ? sealed_kind_of_file(src) : SealedKind::kNone, true,
                             src, dst);
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

int l_seal(lua_State *L) {
  // Every argument in its place before a decoded key's buffer is pushed.
  lua_settop(L, 4);
  size_t n = 0;
  const auto *plain = reinterpret_cast<const unsigned char *>(check_string(L, 1, &n));
  Work *decoded = nullptr;
  BoxKey key = check_box_key(L, 2, &decoded);
  const sealed::Context context = check_context(L, 3);
  const bool bytes = check_bytes_form(L, 4);
  const size_t len = sealed::sealed_length(n);
  if (len == 0 || len > (static_cast<size_t>(-1) - 1) / 2) return luaL_error(L, "not enough memory");
  // The sealed bytes go to the second half, and become hex text in place.
  Work *w = new_work(L, bytes ? len : 2 * len + 1);
  unsigned char *out = bytes ? w->data : w->data + len;
  const Error e = sealed::seal(key, context, plain, n, out);
  done_with(decoded);
  if (!e.ok()) return push_failure(L, e);
  if (!bytes) bytes_to_hex(out, len, reinterpret_cast<char *>(w->data));
  lua_pushlstring(L, reinterpret_cast<const char *>(w->data), bytes ? len : 2 * len);
  done_with(w, false);  // the sealed message only
  return 1;
}

int l_open(lua_State *L) {
  lua_settop(L, 3);
  size_t n = 0;
  const char *text = check_string(L, 1, &n);
  Work *decoded = nullptr;
  BoxKey key = check_box_key(L, 2, &decoded);
  const sealed::Context context = check_context(L, 3);
  // The sealed bytes begin with the magic; anything else that is hex
  // digits is their text. Text: the bytes it stands for, then room for the
  // plaintext. Bytes: room for the plaintext.
  Work *w = new_work(L, n);
  const auto *raw = reinterpret_cast<const unsigned char *>(text);
  bool hex = false;
  if (!starts_sealed(raw, n) && n % 2 == 0) hex_to_bytes(text, n, w->data, &hex);
  const size_t bytes = hex ? n / 2 : n;
  unsigned char *plain = hex ? w->data + bytes : w->data;
  size_t len = 0;
  const Error e = sealed::open(key, context, hex ? w->data : raw, bytes, plain, &len);
  done_with(decoded);
  if (!e.ok()) {
    done_with(w);
    return push_open_failure(L, e, Opens::kKey, sealed_kind(raw, n), false);
  }
  lua_pushlstring(L, reinterpret_cast<const char *>(plain), len);
  done_with(w);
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

}  // namespace vexan
