// age's two recipient types: X25519 public keys and scrypt passphrases,
// each a stanza that wraps the file key; and the primitives they use.
#include "age/age_format.h"
#include "cipher/aead.h"
#include "cipher/hkdf.h"
#include "cipher/random.h"
#include "cipher/scrypt.h"
#include "common/owners.h"
#include "common/wipe.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

namespace vexan {
namespace age {
namespace {

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;

constexpr char kRecipientHrp[] = "age";
constexpr char kIdentityHrp[] = "AGE-SECRET-KEY-";
// The two labels keep keys derived for one stanza type apart from the other's. Writing and reading
// share them, so a change here would leave existing files unopenable.
constexpr char kX25519Info[] = "age-encryption.org/v1/X25519";
constexpr char kScryptLabel[] = "age-encryption.org/v1/scrypt";
constexpr size_t kTag = kAeadTagLen;
constexpr size_t kWrapped = kFileKeyLen + kTag;
constexpr size_t kScryptSalt = 16;

bool is_arg(const Stanza &s, size_t i, const char *text) {
  return i < s.argc && i < kMaxArgs && s.arg_len[i] == std::strlen(text) &&
         std::memcmp(s.args[i], text, s.arg_len[i]) == 0;
}

// The base64 argument |i| of |s|, exactly |len| bytes of it.
bool arg_bytes(const Stanza &s, size_t i, unsigned char *out, size_t len) {
  unsigned char buf[64];
  size_t got = 0;
  // The length is tested before decoding, which bounds what goes into buf; |len| itself must stay
  // within its 64 bytes.
  if (s.arg_len[i] != base64_len(len) || !base64_decode(s.args[i], s.arg_len[i], buf, &got) || got != len)
    return false;
  std::memcpy(out, buf, len);
  return true;
}

Error malformed() { return fail(Code::kMalformed, Subject::kSource); }

// The X25519 stanzas of |h| for |id|: kOk with the file key, kNoIdentity
// when none is for it.
Error unwrap_x25519(const Header &h, const Identity &id, unsigned char (&file_key)[kFileKeyLen]) {
  Recipient me;
  Error e = recipient_of(id, &me);
  if (!e.ok()) return e;
  for (size_t i = 0; i < h.count; ++i) {
    const Stanza &s = h.stanzas[i];
    if (!is_arg(s, 0, "X25519")) continue;
    unsigned char share[kX25519Len];
    // A badly formed X25519 stanza ends the search at once, even if a later one would have opened.
    if (s.argc != 2 || !arg_bytes(s, 1, share, sizeof share) || s.body_len != kWrapped) return malformed();
    unsigned char shared[kX25519Len], salt[2 * kX25519Len], key[32];
    if (!x25519(id.secret, share, shared).ok()) {
      wipe(shared, sizeof shared);
      return malformed();
    }
    // Share first, then recipient key: wrap_x25519 fills the salt in the same order, and another
    // order would derive a different key.
    std::memcpy(salt, share, kX25519Len);
    std::memcpy(salt + kX25519Len, me.key, kX25519Len);
    const bool derived = hkdf_sha256(shared, sizeof shared, salt, sizeof salt, kX25519Info, key).ok();
    const bool opened = derived && aead_open(key, s.body, s.body_len, file_key).ok();
    wipe(shared, sizeof shared);
    wipe(key, sizeof key);
    if (!derived) return fail(Code::kCipherFailed);
    // A stanza that does not open is taken as meant for another recipient, and the loop goes on to
    // the next.
    if (opened) return Error{};
  }
  return fail(Code::kNoIdentity, Subject::kSource);
}

// The work factor argument: decimal, no leading zero, 1 to 64.
int work_factor_of(const Stanza &s) {
  // Zero stands for a refused argument. With at most two digits v cannot pass 99: "18" gives 1,
  // then 1 * 10 + 8 = 18, while "65" parses but fails the last test.
  if (s.arg_len[2] == 0 || s.arg_len[2] > 2 || s.args[2][0] == '0') return 0;
  int v = 0;
  for (size_t i = 0; i < s.arg_len[2]; ++i) {
    const char c = s.args[2][i];
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v <= 64 ? v : 0;
}

// The key of a passphrase's stanza: any failure of scrypt's is told as
// memory it could not have.
Error scrypt_key(const unsigned char *pass, size_t pass_len, const unsigned char (&salt)[kScryptSalt],
                 int log2_n, unsigned char (&key)[32]) {
  // The salt given to scrypt is the label without its terminating zero, then the stanza's own
  // salt: 28 + 16 = 44 bytes.
  unsigned char full[sizeof kScryptLabel - 1 + kScryptSalt];
  std::memcpy(full, kScryptLabel, sizeof kScryptLabel - 1);
  std::memcpy(full + sizeof kScryptLabel - 1, salt, kScryptSalt);
  const Error e =
      scrypt(pass, pass_len, full, sizeof full, static_cast<unsigned>(log2_n), 8, 1, key, sizeof key);
  return e.ok() ? e : fail(Code::kNoMemory);
}

// Reads only the first stanza: unwrap has already made sure that a scrypt stanza is the header's
// only one.
Error unwrap_scrypt(const Header &h, const OpenWith &with, unsigned char (&file_key)[kFileKeyLen]) {
  const Stanza &s = h.stanzas[0];
  unsigned char salt[kScryptSalt];
  const int log2_n = work_factor_of(s);
  if (s.argc != 3 || !arg_bytes(s, 1, salt, sizeof salt) || log2_n == 0 || s.body_len != kWrapped)
    return malformed();
  // What cannot fit is told as such, whatever the limit.
  if (const Error e = work_factor_fits(log2_n); !e.ok()) return e;
  // The file chooses this cost, so the caller's limit is applied before scrypt runs. detail and
  // need carry the factor and its memory for the report.
  if (log2_n > with.max_work_factor) {
    Error e = fail(Code::kWorkFactor, Subject::kSource);
    e.detail = log2_n;
    e.need = work_factor_memory(log2_n);
    return e;
  }
  unsigned char key[32];
  const Error e = scrypt_key(with.passphrase, with.passphrase_len, salt, log2_n, key);
  if (!e.ok()) {
    wipe(key, sizeof key);
    return e;
  }
  // A wrong passphrase and a damaged body both show up as a failed tag, so both are told as
  // kWrongPassphrase.
  const bool opened = aead_open(key, s.body, s.body_len, file_key).ok();
  wipe(key, sizeof key);
  return opened ? Error{} : fail(Code::kWrongPassphrase, Subject::kSource);
}

}  // namespace

// With a null |peer| this gives the public key of |secret|; otherwise it gives the secret shared
// with |peer|. recipient_of uses the first form, unwrap_x25519 the second, and wrap_x25519 both.
Error x25519(const unsigned char (&secret)[32], const unsigned char *peer, unsigned char (&out)[32]) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret, 32));
  size_t len = sizeof out;
  bool ok = key != nullptr;
  if (ok && !peer) {
    ok = EVP_PKEY_get_raw_public_key(key.get(), out, &len) > 0 && len == sizeof out;
  } else if (ok) {
    Pkey other(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer, 32));
    PkeyCtx ctx(other ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    // OpenSSL refuses an all-zero result itself; the check stays for
    // builds that do not.
    ok = ctx && EVP_PKEY_derive_init(ctx.get()) > 0 && EVP_PKEY_derive_set_peer(ctx.get(), other.get()) > 0 &&
         EVP_PKEY_derive(ctx.get(), out, &len) > 0 && len == sizeof out;
    unsigned char any = 0;
    for (unsigned char b : out) any |= b;
    ok = ok && any != 0;
  }
  if (ok) return Error{};
  ERR_clear_error();
  return fail(Code::kCipherFailed);
}

Error parse_recipient(const char *s, size_t len, Recipient *r) {
  unsigned char data[kX25519Len + 1];
  size_t n = 0;
  if (!bech32_decode(s, len, kRecipientHrp, data, sizeof data, &n) || n != kX25519Len)
    return fail(Code::kBadRecipient);
  std::memcpy(r->key, data, kX25519Len);
  return Error{};
}

Error parse_identity(const char *s, size_t len, Identity *id) {
  unsigned char data[kX25519Len + 1];
  size_t n = 0;
  // The result is kept so that the decoded secret can be wiped on success and failure alike.
  const bool ok = bech32_decode(s, len, kIdentityHrp, data, sizeof data, &n) && n == kX25519Len;
  if (ok) std::memcpy(id->secret, data, kX25519Len);
  wipe(data, sizeof data);
  return ok ? Error{} : fail(Code::kBadIdentity, Subject::kKeyFile);
}

void format_recipient(const Recipient &r, char (&out)[kRecipientTextLen + 1]) {
  bech32_encode(kRecipientHrp, r.key, kX25519Len, false, out);
}

void format_identity(const Identity &id, char (&out)[kIdentityTextLen + 1]) {
  bech32_encode(kIdentityHrp, id.secret, kX25519Len, true, out);
}

// Any 32 random bytes will do, since X25519 adjusts the bits it needs when it uses the scalar.
Error new_identity(Identity *id) { return random_bytes(id->secret, sizeof id->secret); }

Error recipient_of(const Identity &id, Recipient *r) { return x25519(id.secret, nullptr, r->key); }

// Each call makes a new ephemeral key pair, so the wrapping key is fresh and aead_seal's zero
// nonce is not reused under it. Only the ephemeral public key is stored; the reader combines it
// with its own secret to reach the same shared value.
Error wrap_x25519(const Recipient &r, const unsigned char (&file_key)[kFileKeyLen], StanzaOut *out,
                  char (&text)[kStanzaText]) {
  Identity ephemeral;
  Recipient share;
  unsigned char shared[kX25519Len], salt[2 * kX25519Len], key[32];
  // |e| keeps a failure of the random source apart from |ok|, because the two are told differently
  // below.
  Error e = new_identity(&ephemeral);
  bool ok = e.ok() && x25519(ephemeral.secret, nullptr, share.key).ok() &&
            x25519(ephemeral.secret, r.key, shared).ok();
  if (ok) {
    std::memcpy(salt, share.key, kX25519Len);
    std::memcpy(salt + kX25519Len, r.key, kX25519Len);
    ok = hkdf_sha256(shared, sizeof shared, salt, sizeof salt, kX25519Info, key).ok() &&
         aead_seal(key, file_key, kFileKeyLen, out->body).ok();
  }
  wipe(&ephemeral, sizeof ephemeral);
  wipe(shared, sizeof shared);
  wipe(key, sizeof key);
  if (!e.ok()) return e;
  // A recipient whose shared secret is zero is a low-order point.
  if (!ok) return fail(Code::kBadRecipient);
  // Seven bytes are the name with its terminating zero, so the share starts at text + 7. The
  // arguments point into |text|, which must outlive the use of |out|.
  std::memcpy(text, "X25519", 7);
  text[7 + base64_encode(share.key, kX25519Len, text + 7)] = 0;
  out->args[0] = text;
  out->args[1] = text + 7;
  out->argc = 2;
  out->body_len = kWrapped;
  return Error{};
}

Error wrap_scrypt(const unsigned char *pass, size_t pass_len, int log2_n,
                  const unsigned char (&file_key)[kFileKeyLen], StanzaOut *out, char (&text)[kStanzaText]) {
  // The range comes first because the memory estimate casts the factor to unsigned, where a
  // negative one would turn huge.
  if (log2_n < 1 || log2_n > kWorkFactorCeiling) return fail(Code::kWorkFactor);
  if (const Error e = work_factor_fits(log2_n); !e.ok()) return e;
  unsigned char salt[kScryptSalt], key[32];
  // A new salt gives a new key even for a repeated passphrase, which the zero nonce in aead_seal
  // relies on.
  Error e = random_bytes(salt, sizeof salt);
  if (!e.ok()) return e;
  e = scrypt_key(pass, pass_len, salt, log2_n, key);
  if (!e.ok()) {
    wipe(key, sizeof key);
    return e;
  }
  const bool ok = aead_seal(key, file_key, kFileKeyLen, out->body).ok();
  wipe(key, sizeof key);
  if (!ok) return fail(Code::kCipherFailed);
  std::memcpy(text, "scrypt", 7);
  // |text| holds three strings end to end: the name, the salt from offset 7, and the factor one
  // past salt_end, each closed by a zero.
  const size_t salt_end = 7 + base64_encode(salt, sizeof salt, text + 7);
  text[salt_end] = 0;
  std::snprintf(text + salt_end + 1, kStanzaText - salt_end - 1, "%d", log2_n);
  out->args[0] = text;
  out->args[1] = text + 7;
  out->args[2] = text + salt_end + 1;
  out->argc = 3;
  out->body_len = kWrapped;
  return Error{};
}

Error unwrap(const Header &h, const OpenWith &with, unsigned char (&file_key)[kFileKeyLen]) {
  // A passphrase's stanza stands alone, whoever opens the file.
  bool scrypt = false;
  for (size_t i = 0; i < h.count; ++i) scrypt |= is_arg(h.stanzas[i], 0, "scrypt");
  if (scrypt && h.count != 1) return malformed();
  // The pointer decides, not the length: an empty passphrase that is not null still takes this
  // path, and identities are then ignored.
  if (with.passphrase)
    return scrypt ? unwrap_scrypt(h, with, file_key) : fail(Code::kNoIdentity, Subject::kSource);
  for (size_t i = 0; i < with.count; ++i) {
    const Error e = unwrap_x25519(h, with.identities[i], file_key);
    // Only kNoIdentity moves on to the next identity; success or a malformed stanza ends the
    // search.
    if (e.code != Code::kNoIdentity) return e;
  }
  return fail(Code::kNoIdentity, Subject::kSource);
}

}  // namespace age
}  // namespace vexan
