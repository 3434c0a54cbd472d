// vexan.box's Ed25519 signatures in the signify and minisign formats, keys
// and signatures as the texts their files hold.
#include "keys/sign_key.h"
#include "lua/lua_box.h"
#include "sign/signature.h"

#include <cstring>

namespace vexan {
namespace {

// sign and sign_file: the message or path, the secret key's text, and an
// optional trusted comment (by default the time, and the file's name).
int sign_call(lua_State *L, bool file) {
  size_t n = 0, secret_len = 0;
  bool whole = true;
  const char *subject = file ? check_path(L, 1, &whole) : check_string(L, 1, &n);
  const char *secret = check_string(L, 2, &secret_len);
  sign::SignRequest req;
  req.comment = opt_string(L, 3, &req.comment_len);
  if (!whole) return push_failure(L, fail(Code::kZeroInPath, Subject::kSource));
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

// verify and verify_file: the message or path, the signature's text, the
// public key's text (its file, or the base64 line alone). true, the
// trusted comment (nil for a signify signature) and the kind: "prehashed",
// "legacy" or "signify".
int verify_call(lua_State *L, bool file) {
  size_t n = 0, sig_len = 0, pub_len = 0;
  bool whole = true;
  const char *subject = file ? check_path(L, 1, &whole) : check_string(L, 1, &n);
  const char *sig = check_string(L, 2, &sig_len);
  const char *pub = check_string(L, 3, &pub_len);
  if (!whole) return push_failure(L, fail(Code::kZeroInPath, Subject::kSource));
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

}  // namespace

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

int l_sign(lua_State *L) { return sign_call(L, false); }
int l_sign_file(lua_State *L) { return sign_call(L, true); }
int l_verify(lua_State *L) { return verify_call(L, false); }
int l_verify_file(lua_State *L) { return verify_call(L, true); }

}  // namespace vexan
