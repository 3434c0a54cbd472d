// The Lua face of the sealed format, require "vexan.box": seal and open
// strings (as hex text) and files, new_key; and Ed25519 signatures in the
// signify and minisign formats, keys and signatures as the texts their
// files hold. Failures are nil and a reason;
// wrong argument types and keys that are not 16 bytes raise.
//
// Nothing with a destructor lives across a Lua call that can raise: each
// function fetches its arguments, takes its work buffer from Lua (a
// userdata whose finalizer wipes it, should a push raise), calls the core
// and pushes the result.
#include "cipher/hex.h"
#include "common/error.h"
#include "common/path.h"
#include "common/wipe.h"
#include "keys/sign_key.h"
#include "lua/lua_shared.h"
#include "sealed/sealed.h"
#include "sign/signature.h"

#include <cstring>

namespace vexan {
namespace {

constexpr char kWorkMeta[] = "vexan.box.work";

// A work buffer: its length, then its bytes.
struct Work {
  size_t len;
  unsigned char data[1];
};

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

// The key argument, exactly the format's 16 bytes.
static_assert(sealed::kKeyLen == 16, "check_key's exact length");
using Key = const unsigned char (&)[sealed::kKeyLen];
Key sealed_key(lua_State *L, int arg) {
  return *reinterpret_cast<const unsigned char(*)[sealed::kKeyLen]>(check_key(L, arg, true).bytes);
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
  if (is_file_failure(e.code)) {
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
  Key key = sealed_key(L, 2);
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
  Key key = sealed_key(L, 2);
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
  Key key = sealed_key(L, 3);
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

int l_sign_keygen(lua_State *L) {
  Work *w = new_work(L, sizeof(sign::SecretKey) + kSecretTextCap + sign::kPublicTextCap);
  auto *key = reinterpret_cast<sign::SecretKey *>(w->data);
  char *secret = reinterpret_cast<char *>(w->data + sizeof *key);
  char *pub = secret + kSecretTextCap;
  size_t secret_len = 0;
  Error e = new_sign_key(key);
  if (e.ok()) e = format_sign_secret(*key, secret, &secret_len);
  if (!e.ok()) {
    done_with(w);
    return push_failure(L, e);
  }
  const size_t pub_len = sign::format_public_key(public_of(*key), pub);
  lua_pushlstring(L, secret, secret_len);
  lua_pushlstring(L, pub, pub_len);
  done_with(w);
  return 2;
}

// sign and sign_file: the message or path, the secret key's text, and an
// optional trusted comment (by default the time, and the file's name).
int sign_call(lua_State *L, bool file) {
  size_t n = 0, secret_len = 0;
  const char *subject = luaL_checklstring(L, 1, &n);
  const char *secret = luaL_checklstring(L, 2, &secret_len);
  sign::SignRequest req;
  req.comment = luaL_optlstring(L, 3, nullptr, &req.comment_len);
  const size_t cap = req.comment ? sign::signature_text_cap(req.comment_len)
                                 : sign::signature_text_cap(sign::kDefaultCommentCap);
  Work *w = new_work(L, sizeof(sign::SecretKey) + sizeof(char[sign::kDefaultCommentCap]) + cap);
  auto *key = reinterpret_cast<sign::SecretKey *>(w->data);
  auto &comment = *reinterpret_cast<char(*)[sign::kDefaultCommentCap]>(w->data + sizeof *key);
  char *out = comment + sign::kDefaultCommentCap;
  if (!req.comment) {
    sign::default_comment(file ? subject : nullptr, comment);
    req.comment = comment;
    req.comment_len = std::strlen(comment);
  }
  size_t len = 0;
  Error e = parse_sign_secret(secret, secret_len, key);
  if (e.ok())
    e = file ? sign::sign_file(*key, subject, req, out, &len)
             : sign::sign_message(*key, reinterpret_cast<const unsigned char *>(subject), n, req, out, &len);
  if (!e.ok()) {
    done_with(w);
    return push_failure(L, e);
  }
  lua_pushlstring(L, out, len);
  done_with(w);
  return 1;
}

int l_sign(lua_State *L) { return sign_call(L, false); }
int l_sign_file(lua_State *L) { return sign_call(L, true); }

// verify and verify_file: the message or path, the signature's text, the
// public key's text (its file, or the base64 line alone). true, the
// trusted comment (nil for a signify signature) and the kind: "prehashed",
// "legacy" or "signify".
int verify_call(lua_State *L, bool file) {
  size_t n = 0, sig_len = 0, pub_len = 0;
  const char *subject = luaL_checklstring(L, 1, &n);
  const char *sig = luaL_checklstring(L, 2, &sig_len);
  const char *pub = luaL_checklstring(L, 3, &pub_len);
  sign::PublicKey key;
  sign::Verified v;
  Error e = sign::parse_public_key(pub, pub_len, &key);
  if (e.ok())
    e = file ? sign::verify_file(subject, sig, sig_len, key, &v)
             : sign::verify_message(reinterpret_cast<const unsigned char *>(subject), n, sig, sig_len, key,
                                    &v);
  if (!e.ok()) return push_failure(L, e);
  lua_pushboolean(L, 1);
  if (v.kind == sign::Kind::kSignify)
    lua_pushnil(L);
  else
    lua_pushlstring(L, v.comment, v.comment_len);
  lua_pushstring(L, v.kind == sign::Kind::kPrehashed ? "prehashed"
                    : v.kind == sign::Kind::kLegacy  ? "legacy"
                                                     : "signify");
  return 3;
}

int l_verify(lua_State *L) { return verify_call(L, false); }
int l_verify_file(lua_State *L) { return verify_call(L, true); }

const luaL_Reg kFunctions[] = {
    {"seal", l_seal},           {"open", l_open},
    {"seal_file", l_seal_file}, {"open_file", l_open_file},
    {"new_key", l_new_key},     {"sign_keygen", l_sign_keygen},
    {"sign", l_sign},           {"sign_file", l_sign_file},
    {"verify", l_verify},       {"verify_file", l_verify_file},
    {nullptr, nullptr},
};

}  // namespace
}  // namespace vexan

extern "C" __attribute__((visibility("default"))) int luaopen_vexan_box(lua_State *L) {
  lua_newtable(L);
  // The work buffers' metatable, the functions' upvalue.
  luaL_newmetatable(L, vexan::kWorkMeta);
  lua_pushcfunction(L, vexan::work_gc);
  lua_setfield(L, -2, "__gc");
  vexan::set_functions(L, vexan::kFunctions, 1);
  return 1;
}
