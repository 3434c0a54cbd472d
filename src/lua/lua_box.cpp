// The Lua face of the sealed format, require "vexan.box": seal and open
// strings (the sealed bytes, or their hex text) and files, new_key; age
// files and texts, for recipients and identities or under a passphrase;
// and Ed25519 signatures in the signify and minisign formats, keys and
// signatures as the texts their files hold. Failures are nil and a reason;
// wrong argument types, keys that are not 16 bytes and recipients or
// identities that are not age's raise, naming the function
// ("vexan.box.seal") however it was called.
//
// Nothing with a destructor lives across a Lua call that can raise: each
// function fetches its arguments, takes its work buffer from Lua (a
// userdata whose finalizer wipes it, should a push raise), calls the core
// and pushes the result.
#include "age/age.h"
#include "cipher/hex.h"
#include "common/error.h"
#include "common/formats.h"
#include "common/path.h"
#include "common/wipe.h"
#include "keys/age_keys.h"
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

// Raises "bad argument #ARG to 'vexan.box.NAME' (MESSAGE)": the second
// upvalue of each function is its full name, which Lua 5.1 cannot find for
// a function called through a local or pcall.
int arg_error(lua_State *L, int arg, const char *message) {
  return luaL_error(L, "bad argument #%d to '%s' (%s)", arg, lua_tostring(L, lua_upvalueindex(2)), message);
}

// A string argument (a number converts, as luaL_checklstring has it).
const char *check_string(lua_State *L, int arg, size_t *len) {
  const char *s = lua_tolstring(L, arg, len);
  if (!s) {
    lua_pushfstring(L, "string expected, got %s", luaL_typename(L, arg));
    arg_error(L, arg, lua_tostring(L, -1));
  }
  return s;
}

// The same, or null and 0 for none or nil.
const char *opt_string(lua_State *L, int arg, size_t *len) {
  if (lua_isnoneornil(L, arg)) {
    *len = 0;
    return nullptr;
  }
  return check_string(L, arg, len);
}

// The key argument, used where Lua keeps it: no copy to wipe.
using Key = const unsigned char (&)[sealed::kKeyLen];
Key sealed_key(lua_State *L, int arg) {
  size_t len = 0;
  const char *bytes = check_string(L, arg, &len);
  if (len != sealed::kKeyLen) {
    lua_pushfstring(L, "key of 16 bytes expected, got %d; box.new_key() makes one", static_cast<int>(len));
    arg_error(L, arg, lua_tostring(L, -1));
  }
  return *reinterpret_cast<const unsigned char(*)[sealed::kKeyLen]>(bytes);
}

sealed::Context check_context(lua_State *L, int arg) {
  sealed::Context c;
  c.bytes = reinterpret_cast<const unsigned char *>(opt_string(L, arg, &c.len));
  return c;
}

// What seal returns: "hex" (the default) or "bytes".
bool check_bytes_form(lua_State *L, int arg) {
  size_t len = 0;
  const char *form = opt_string(L, arg, &len);
  if (len == 0 || !std::strcmp(form, "hex")) return false;
  if (!std::strcmp(form, "bytes")) return true;
  return arg_error(L, arg, "\"hex\" or \"bytes\" expected");
}

// Pushes nil and the reason of |e|; the format's reasons as they are, the
// system's with the path they concerned (|src|, |dst|: null for strings).
int push_failure(lua_State *L, const Error &e, const char *src = nullptr, const char *dst = nullptr) {
  lua_pushnil(L);
  if (is_file_failure(e.code) && (e.subject == Subject::kSource || e.subject == Subject::kDestination)) {
    const bool source = e.subject == Subject::kSource;
    const char *path = source ? src : dst;
    if (path)
      lua_pushfstring(L, "%s %s: %s", source ? "source" : "destination", path, error_message(e));
    else
      lua_pushfstring(L, "%s: %s", source ? "source" : "destination", error_message(e));
  } else {
    lua_pushstring(L, error_message(e));
  }
  return 2;
}

int l_seal(lua_State *L) {
  size_t n = 0;
  const auto *plain = reinterpret_cast<const unsigned char *>(check_string(L, 1, &n));
  Key key = sealed_key(L, 2);
  const sealed::Context context = check_context(L, 3);
  const bool bytes = check_bytes_form(L, 4);
  const size_t len = sealed::sealed_length(n);
  if (len == 0 || len > (static_cast<size_t>(-1) - 1) / 2) return luaL_error(L, "not enough memory");
  // The sealed bytes go to the second half, and become hex text in place.
  Work *w = new_work(L, bytes ? len : 2 * len + 1);
  unsigned char *out = bytes ? w->data : w->data + len;
  const Error e = sealed::seal(key, context, plain, n, out);
  if (!e.ok()) return push_failure(L, e);
  if (!bytes) bytes_to_hex(out, len, reinterpret_cast<char *>(w->data));
  lua_pushlstring(L, reinterpret_cast<const char *>(w->data), bytes ? len : 2 * len);
  done_with(w, false);  // the sealed message only
  return 1;
}

int l_open(lua_State *L) {
  size_t n = 0;
  const char *text = check_string(L, 1, &n);
  Key key = sealed_key(L, 2);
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
  if (!e.ok()) {
    done_with(w);
    return push_failure(L, e);
  }
  lua_pushlstring(L, reinterpret_cast<const char *>(plain), len);
  done_with(w);
  return 1;
}

int file_call(lua_State *L, bool seal) {
  size_t src_len = 0, dst_len = 0;
  const char *src = check_string(L, 1, &src_len);
  const char *dst = check_string(L, 2, &dst_len);
  Key key = sealed_key(L, 3);
  if (!is_path(src, src_len)) return push_failure(L, fail(Code::kZeroInPath, Subject::kSource));
  if (!is_path(dst, dst_len)) return push_failure(L, fail(Code::kZeroInPath, Subject::kDestination));
  const Error e = seal ? sealed::seal_file(src, dst, key) : sealed::open_file(src, dst, key);
  if (!e.ok()) return push_failure(L, e, src, dst);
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
  const char *subject = check_string(L, 1, &n);
  const char *secret = check_string(L, 2, &secret_len);
  sign::SignRequest req;
  req.comment = opt_string(L, 3, &req.comment_len);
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
  const char *subject = check_string(L, 1, &n);
  const char *sig = check_string(L, 2, &sig_len);
  const char *pub = check_string(L, 3, &pub_len);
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

// --- age ---

int list_length(lua_State *L, int arg) {
#if LUA_VERSION_NUM >= 502
  return static_cast<int>(lua_rawlen(L, arg));
#else
  return static_cast<int>(lua_objlen(L, arg));
#endif
}

// Checks that argument |arg| is a string or a list of strings, before
// anything that needs freeing exists.
void check_strings(lua_State *L, int arg, const char *what) {
  if (lua_type(L, arg) == LUA_TSTRING) return;
  if (lua_type(L, arg) != LUA_TTABLE) luaL_argerror(L, arg, what);
  const int n = list_length(L, arg);
  if (n == 0) luaL_argerror(L, arg, what);
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, arg, i);
    const bool ok = lua_type(L, -1) == LUA_TSTRING;
    lua_pop(L, 1);
    if (!ok) luaL_argerror(L, arg, what);
  }
}

// Adds the strings of argument |arg| (checked by check_strings) to |list|.
// Raises nothing: the list may be alive.
template <typename List>
Error gather(lua_State *L, int arg, List *list) {
  const bool one = lua_type(L, arg) == LUA_TSTRING;
  const int n = one ? 1 : list_length(L, arg);
  Error e;
  for (int i = 1; e.ok() && i <= n; ++i) {
    if (!one) lua_rawgeti(L, arg, i);
    size_t len = 0;
    const char *text = lua_tolstring(L, one ? arg : -1, &len);
    e = list->add_text(text, len);
    if (!one) lua_pop(L, 1);
  }
  return e;
}

constexpr char kRecipients[] = "age recipient (age1...) or a list of them expected";
constexpr char kIdentities[] =
    "age identity (AGE-SECRET-KEY-1...), an identity file's text or a list expected";

// A work factor argument: |dflt| when absent.
int check_work_factor(lua_State *L, int arg, int dflt) {
  const lua_Integer v = luaL_optinteger(L, arg, dflt);
  if (v < 1 || v > age::kWorkFactorCeiling) luaL_argerror(L, arg, "work factor of 1 to 30 expected");
  return static_cast<int>(v);
}

// Seals |plain| for |to| into a work buffer and pushes the text.
int push_sealed(lua_State *L, const age::SealTo &to, const unsigned char *plain, size_t n) {
  const size_t cap = age::sealed_length(to, n);
  if (cap == 0) return luaL_error(L, "not enough memory");
  Work *w = new_work(L, cap);
  size_t len = 0;
  const Error e = age::seal(to, plain, n, w->data, &len);
  if (!e.ok()) return push_failure(L, e);
  lua_pushlstring(L, reinterpret_cast<const char *>(w->data), len);
  done_with(w, false);
  return 1;
}

int l_seal_to(lua_State *L) {
  size_t n = 0;
  const auto *plain = reinterpret_cast<const unsigned char *>(check_string(L, 1, &n));
  check_strings(L, 2, kRecipients);
  age::SealTo to;
  to.armor = true;
  // The recipients, parsed into a work buffer: nothing to free should a
  // push raise.
  Work *r = new_work(L, age::kMaxListed * sizeof(age::Recipient));
  size_t count = 0;
  Error e;
  {
    age::RecipientList list;
    e = gather(L, 2, &list);
    count = list.count();
    if (e.ok()) std::memcpy(r->data, list.get(), count * sizeof(age::Recipient));
  }
  if (!e.ok()) return luaL_argerror(L, 2, kRecipients);
  to.recipients = reinterpret_cast<const age::Recipient *>(r->data);
  to.count = count;
  return push_sealed(L, to, plain, n);
}

// Opens |text| with |with| into a work buffer and pushes the plaintext.
int push_opened(lua_State *L, const age::OpenWith &with, const unsigned char *text, size_t n) {
  Work *w = new_work(L, n);
  size_t len = 0;
  const Error e = age::open(with, text, n, w->data, &len);
  if (!e.ok()) {
    done_with(w);
    return push_failure(L, e);
  }
  lua_pushlstring(L, reinterpret_cast<const char *>(w->data), len);
  done_with(w);
  return 1;
}

// The identities of argument |arg|, in a work buffer that is wiped when
// collected; raises for one that is not an identity.
Work *check_identities(lua_State *L, int arg, size_t *count) {
  check_strings(L, arg, kIdentities);
  Work *w = new_work(L, age::kMaxListed * sizeof(age::Identity));
  Error e;
  {
    age::IdentityList list;
    e = gather(L, arg, &list);
    *count = list.count();
    if (e.ok()) std::memcpy(w->data, list.get(), *count * sizeof(age::Identity));
  }
  if (!e.ok()) {
    done_with(w);
    luaL_argerror(L, arg, kIdentities);
  }
  return w;
}

int l_open_with(lua_State *L) {
  size_t n = 0;
  const auto *text = reinterpret_cast<const unsigned char *>(check_string(L, 1, &n));
  age::OpenWith with;
  Work *ids = check_identities(L, 2, &with.count);
  with.identities = reinterpret_cast<const age::Identity *>(ids->data);
  const int results = push_opened(L, with, text, n);
  done_with(ids);
  return results;
}

int l_seal_file_to(lua_State *L) {
  const char *src = check_string(L, 1, nullptr);
  const char *dst = check_string(L, 2, nullptr);
  check_strings(L, 3, kRecipients);
  age::SealTo to;
  to.armor = lua_toboolean(L, 4);
  Error e;
  {
    age::RecipientList list;
    e = gather(L, 3, &list);
    to.recipients = list.get();
    to.count = list.count();
    if (e.ok())
      e = age::seal_file(src, dst, to);
    else
      e = fail(Code::kBadRecipient, Subject::kKeyFile);
  }
  if (e.code == Code::kBadRecipient && e.subject == Subject::kKeyFile)
    return luaL_argerror(L, 3, kRecipients);
  if (!e.ok()) return push_failure(L, e);
  lua_pushboolean(L, 1);
  return 1;
}

int l_open_file_with(lua_State *L) {
  const char *src = check_string(L, 1, nullptr);
  const char *dst = check_string(L, 2, nullptr);
  age::OpenWith with;
  Work *ids = check_identities(L, 3, &with.count);
  with.identities = reinterpret_cast<const age::Identity *>(ids->data);
  const Error e = age::open_file(src, dst, with);
  done_with(ids);
  if (!e.ok()) return push_failure(L, e);
  lua_pushboolean(L, 1);
  return 1;
}

int l_seal_with_passphrase(lua_State *L) {
  size_t n = 0, pass_len = 0;
  const auto *plain = reinterpret_cast<const unsigned char *>(check_string(L, 1, &n));
  const char *pass = check_string(L, 2, &pass_len);
  if (pass_len == 0) luaL_argerror(L, 2, "passphrase expected, not an empty string");
  age::SealTo to;
  to.armor = true;
  to.passphrase = reinterpret_cast<const unsigned char *>(pass);
  to.passphrase_len = pass_len;
  to.work_factor = check_work_factor(L, 3, age::kDefaultWorkFactor);
  return push_sealed(L, to, plain, n);
}

int l_open_with_passphrase(lua_State *L) {
  size_t n = 0, pass_len = 0;
  const auto *text = reinterpret_cast<const unsigned char *>(check_string(L, 1, &n));
  const char *pass = check_string(L, 2, &pass_len);
  age::OpenWith with;
  with.passphrase = reinterpret_cast<const unsigned char *>(pass);
  with.passphrase_len = pass_len;
  with.max_work_factor = check_work_factor(L, 3, age::kMaxWorkFactor);
  return push_opened(L, with, text, n);
}

int l_age_keygen(lua_State *L) {
  struct Made {
    age::Identity id;
    char identity[age::kIdentityTextLen + 1];
    char recipient[age::kRecipientTextLen + 1];
  };
  Work *w = new_work(L, sizeof(Made));
  auto *m = reinterpret_cast<Made *>(w->data);
  age::Recipient r;
  Error e = age::new_identity(&m->id);
  if (e.ok()) e = age::recipient_of(m->id, &r);
  if (!e.ok()) {
    done_with(w);
    return push_failure(L, e);
  }
  age::format_identity(m->id, m->identity);
  age::format_recipient(r, m->recipient);
  lua_pushstring(L, m->identity);
  lua_pushstring(L, m->recipient);
  done_with(w);
  return 2;
}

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
