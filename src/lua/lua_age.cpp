// vexan.box's age files and texts, for recipients and identities or under
// a passphrase.
#include "age/age.h"
#include "keys/age_keys.h"
#include "lua/lua_box.h"

#include <cstring>

namespace vexan {
namespace {

// Adds the strings of argument |arg| (checked by check_strings) to |list|.
// Raises nothing: the list may be alive.
template <typename List>
Error gather(lua_State *L, int arg, List *list) {
  const bool one = lua_type(L, arg) == LUA_TSTRING;
  const int n = one ? 1 : list_length(L, arg);
  Error e;
  // Stops at the first text the list refuses, and that error is what the caller gets.
  for (int i = 1; e.ok() && i <= n; ++i) {
    if (!one) lua_rawgeti(L, arg, i);
    size_t len = 0;
    const char *text = lua_tolstring(L, one ? arg : -1, &len);
    e = list->add_text(text, len);
    // Popped after add_text has read |text|, so the string is still on the stack while in use and
    // the stack does not grow with the list.
    if (!one) lua_pop(L, 1);
  }
  return e;
}

constexpr char kRecipients[] = "age recipient (age1...) or a list of them expected";
constexpr char kIdentities[] =
    "age identity (AGE-SECRET-KEY-1...), an identity file's text or a list expected";

// Seals |plain| for |to| into a work buffer and pushes the text.
int push_sealed(lua_State *L, const age::SealTo &to, const unsigned char *plain, size_t n) {
  const size_t cap = age::sealed_length(to, n);
  // A zero length stands for failure here and is reported as lack of memory, before any buffer is
  // made.
  if (cap == 0) return luaL_error(L, "not enough memory");
  Work *w = new_work(L, cap);
  size_t len = 0;
  const Error e = age::seal(to, plain, n, w->data, &len);
  if (!e.ok()) return push_failure(L, e);
  lua_pushlstring(L, reinterpret_cast<const char *>(w->data), len);
  // The buffer holds ciphertext, so it is given up without a wipe. If the push above raises
  // instead, the buffer's finalizer deals with it.
  done_with(w, false);
  return 1;
}

// Opens |text| with |with| into a work buffer and pushes the plaintext.
int push_opened(lua_State *L, const age::OpenWith &with, const unsigned char *text, size_t n) {
  const Opens opens = with.passphrase ? Opens::kPassphrase : Opens::kIdentities;
  // |n| bytes are enough, since an age message is longer than the plaintext inside it.
  Work *w = new_work(L, n);
  size_t len = 0;
  const Error e = age::open(with, text, n, w->data, &len);
  if (!e.ok()) {
    // Wiped before the failure is pushed: those pushes allocate and may raise, and part of the
    // plaintext may already be here.
    done_with(w);
    // The kind of |text| lets the reason name the function that does open it, when the error
    // blames the key and this reader is the wrong one.
    return push_open_failure(L, e, opens, sealed_kind(text, n), false);
  }
  lua_pushlstring(L, reinterpret_cast<const char *>(w->data), len);
  done_with(w);
  return 1;
}

// The identities of argument |arg|, in a work buffer that is wiped when
// collected; raises for one that is not an identity.
Work *check_identities(lua_State *L, int arg, size_t *count) {
  check_strings(L, arg, kIdentities);
  // Made before the list below exists, because new_work may raise, and a Lua error may jump over
  // C++ destructors. Sized for kMaxListed entries, as the count is not known yet.
  Work *w = new_work(L, age::kMaxListed * sizeof(age::Identity));
  Error e;
  {
    age::IdentityList list;
    e = gather(L, arg, &list);
    *count = list.count();
    // Copied as raw bytes, so age::Identity must stay a type that memcpy may copy.
    if (e.ok()) std::memcpy(w->data, list.get(), *count * sizeof(age::Identity));
  }
  // The list's scope has ended, so raising is allowed again.
  if (!e.ok()) {
    done_with(w);
    arg_error(L, arg, kIdentities);
  }
  // The buffer stays on the Lua stack; the caller must leave it there while it uses the
  // identities, and give it to done_with afterwards.
  return w;
}

}  // namespace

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
  if (!e.ok()) return arg_error(L, 2, kRecipients);
  // |to| points into |r|, which its stack slot keeps alive through push_sealed.
  to.recipients = reinterpret_cast<const age::Recipient *>(r->data);
  to.count = count;
  return push_sealed(L, to, plain, n);
}

int l_open_with(lua_State *L) {
  size_t n = 0;
  const auto *text = reinterpret_cast<const unsigned char *>(check_string(L, 1, &n));
  age::OpenWith with;
  Work *ids = check_identities(L, 2, &with.count);
  with.identities = reinterpret_cast<const age::Identity *>(ids->data);
  const int results = push_opened(L, with, text, n);
  // The results lie above the identities on the stack, so wiping these now does not disturb them.
  done_with(ids);
  return results;
}

int l_seal_file_to(lua_State *L) {
  bool src_whole = false, dst_whole = false;
  const char *src = check_path(L, 1, &src_whole);
  const char *dst = check_path(L, 2, &dst_whole);
  check_strings(L, 3, kRecipients);
  // Zero bytes are reported after the type checks, so a wrong type raises while an unusable path
  // gives nil and a reason.
  if (!src_whole) return push_failure(L, fail(Code::kZeroInPath, Subject::kSource));
  if (!dst_whole) return push_failure(L, fail(Code::kZeroInPath, Subject::kDestination));
  age::SealTo to;
  // An absent fourth argument reads as false: files are binary unless armor is asked for, while
  // l_seal_to sets armor itself.
  to.armor = lua_toboolean(L, 4);
  Error e;
  {
    // |to| borrows the list's storage, so the sealing happens inside this scope. Nothing in it may
    // raise; a bad recipient is carried out as an error value and raised after the list is gone.
    age::RecipientList list;
    e = gather(L, 3, &list);
    to.recipients = list.get();
    to.count = list.count();
    if (e.ok())
      e = age::seal_file(src, dst, to);
    else
      e = fail(Code::kBadRecipient, Subject::kKeyFile);
  }
  if (e.code == Code::kBadRecipient && e.subject == Subject::kKeyFile) return arg_error(L, 3, kRecipients);
  if (!e.ok()) return push_failure(L, e);
  lua_pushboolean(L, 1);
  return 1;
}

int l_open_file_with(lua_State *L) {
  bool src_whole = false, dst_whole = false;
  const char *src = check_path(L, 1, &src_whole);
  const char *dst = check_path(L, 2, &dst_whole);
  age::OpenWith with;
  Work *ids = check_identities(L, 3, &with.count);
  with.identities = reinterpret_cast<const age::Identity *>(ids->data);
  // With a zero byte in either path open_file is not called; when both have one, the source is
  // named.
  const Error e = !src_whole   ? fail(Code::kZeroInPath, Subject::kSource)
                  : !dst_whole ? fail(Code::kZeroInPath, Subject::kDestination)
                               : age::open_file(src, dst, with);
  done_with(ids);
  // The source is looked at again just when the error blames the key and its path is whole;
  // otherwise the kind would not change the message.
  if (!e.ok())
    return push_open_failure(L, e, Opens::kIdentities,
                             src_whole && blames_key(e.code) ? sealed_kind_of_file(src) : SealedKind::kNone,
                             true);
  lua_pushboolean(L, 1);
  return 1;
}

int l_seal_with_passphrase(lua_State *L) {
  size_t n = 0, pass_len = 0;
  const auto *plain = reinterpret_cast<const unsigned char *>(check_string(L, 1, &n));
  const char *pass = check_string(L, 2, &pass_len);
  if (pass_len == 0) arg_error(L, 2, "passphrase expected, not an empty string");
  age::SealTo to;
  to.armor = true;
  // Points into Lua's own string, which the argument slot keeps alive, so there is no copy to
  // wipe.
  to.passphrase = reinterpret_cast<const unsigned char *>(pass);
  to.passphrase_len = pass_len;
  to.work_factor = check_work_factor(L, 3, age::writer_work_factor());
  return push_sealed(L, to, plain, n);
}

int l_open_with_passphrase(lua_State *L) {
  size_t n = 0, pass_len = 0;
  const auto *text = reinterpret_cast<const unsigned char *>(check_string(L, 1, &n));
  const char *pass = check_string(L, 2, &pass_len);
  age::OpenWith with;
  with.passphrase = reinterpret_cast<const unsigned char *>(pass);
  with.passphrase_len = pass_len;
  // Here the third argument is a ceiling, not the factor used: an age message states its own.
  // Scrypt's cost doubles with each step, so 18 means 2^18 = 262144.
  with.max_work_factor = check_work_factor(L, 3, age::kMaxWorkFactor);
  return push_opened(L, with, text, n);
}

int l_age_keygen(lua_State *L) {
  // The secret key and both texts share one buffer, so a single done_with wipes them together; the
  // extra byte in each text is for its ending zero.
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
  // Lua has its own copies by now. Had a push raised, the finalizer would wipe the buffer instead.
  done_with(w);
  return 2;
}

}  // namespace vexan
