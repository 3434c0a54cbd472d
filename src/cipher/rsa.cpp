// The RSA_* calls are deprecated in OpenSSL 3 but are exactly the operations
// this module offers (bare n, e, d; no key files); silence that here only.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "cipher/rsa.h"

#include "cipher/hex.h"
#include "common/owners.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <cstring>

namespace vexan {
namespace {

// Text that BN_bn2hex made of a key number: wiped before OpenSSL frees it.
// No source file and line for OpenSSL's memory debugging, which
// OPENSSL_clear_free would pass: they would put the build's path into the
// module.
void free_bn_text(char *s) { CRYPTO_clear_free(s, std::strlen(s), "", 0); }

using Bn = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using SecretBn = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using Rsa = std::unique_ptr<RSA, Deleter<RSA_free>>;
using OpenSslStr = std::unique_ptr<char, Deleter<free_bn_text>>;

// PKCS #1 v1.5 encryption padding: 00 02, at least eight random bytes, 00.
constexpr size_t kPadding = 11;

// parse fills |bn| from the leading hex digits of |text| (after one optional
// minus sign), leaving it zero when there are none. BN_hex2bn returns 0 both
// for "no digits" and for a failure, so only a text with digits can fail.
bool parse(BIGNUM *bn, const char *text) {
  BIGNUM *target = bn;
  if (BN_hex2bn(&target, text) != 0) return true;
  return !is_hex_digit(text[*text == '-' ? 1 : 0]);
}

// make_key builds a key object from the texts; |d_hex| may be null. The
// only failures are allocations (a text too long to parse is one).
Rsa make_key(const char *n_hex, const char *e_hex, const char *d_hex) {
  Bn n(BN_new()), e(BN_new());
  SecretBn d(d_hex ? BN_secure_new() : nullptr);
  Rsa rsa(RSA_new());
  if (!n || !e || (d_hex && !d) || !rsa || !parse(n.get(), n_hex) || !parse(e.get(), e_hex) ||
      (d_hex && !parse(d.get(), d_hex)) || !RSA_set0_key(rsa.get(), n.get(), e.get(), d.get()))
    return nullptr;
  n.release();
  e.release();
  d.release();
  return rsa;
}

// hides_message says whether encrypting under the key can conceal anything.
// OpenSSL computes m^e mod n for any numbers: e = 1 returns the padded
// message itself, e = 0 returns 1 for every message, an even e is no
// permutation (two messages share a ciphertext), and an even n is no RSA
// modulus. A negative number is no key at all. Other exponents give the
// message back too (e = lambda(n) + 1, under a genuine modulus): no test of
// e's form catches them all, so encrypt also checks its result.
bool hides_message(const RSA *rsa) {
  const BIGNUM *n = RSA_get0_n(rsa), *e = RSA_get0_e(rsa);
  return !BN_is_negative(n) && !BN_is_negative(e) && BN_is_odd(n) && BN_is_odd(e) && !BN_is_one(e) &&
         static_cast<size_t>(RSA_size(rsa)) >= kPadding;
}

// shows_message says whether the |k| bytes of |cipher| are the padded
// block they were made of, or the |len| bytes of the message as a number.
bool shows_message(const unsigned char *cipher, size_t k, const unsigned char *padded,
                   const unsigned char *message, size_t len) {
  if (std::memcmp(cipher, padded, k) == 0) return true;
  for (size_t i = 0; i < k - len; ++i)
    if (cipher[i] != 0) return false;
  return std::memcmp(cipher + k - len, message, len) == 0;
}

Error copy_text(const BIGNUM *bn, char *out) {
  OpenSslStr text(BN_bn2hex(bn));
  if (!text) return fail(Code::kNoMemory);
  const size_t len = std::strlen(text.get());
  if (len >= kRsaGenTextCap) return fail(Code::kKeyRefused);
  std::memcpy(out, text.get(), len + 1);
  return Error{};
}

Error gen_keys(char *n, char *e, char *d) {
  Bn exponent(BN_new());
  Rsa rsa(RSA_new());
  if (!exponent || !rsa || !BN_set_word(exponent.get(), RSA_F4)) return fail(Code::kNoMemory);
  if (RSA_generate_key_ex(rsa.get(), 1024, exponent.get(), nullptr) != 1) return fail(Code::kKeyRefused);
  Error err = copy_text(RSA_get0_n(rsa.get()), n);
  if (err.ok()) err = copy_text(RSA_get0_e(rsa.get()), e);
  if (err.ok()) err = copy_text(RSA_get0_d(rsa.get()), d);
  return err;
}

Error encrypt(const char *plain, size_t len, const char *n_hex, const char *e_hex, char *out) {
  Rsa rsa = make_key(n_hex, e_hex, nullptr);
  if (!rsa) return fail(Code::kNoMemory);
  if (!hides_message(rsa.get())) return fail(Code::kKeyRefused);
  const size_t k = static_cast<size_t>(RSA_size(rsa.get()));
  if (len > k - kPadding) return fail(Code::kTooLongForKey);
  // Padded here rather than by RSA_PKCS1_PADDING, so that the ciphertext
  // can be compared with the block it was made of.
  SecretBuf padded(k);
  if (!padded) return fail(Code::kNoMemory);
  const auto *message = reinterpret_cast<const unsigned char *>(plain);
  if (RSA_padding_add_PKCS1_type_2(padded.get(), static_cast<int>(k), message, static_cast<int>(len)) != 1)
    return fail(Code::kKeyRefused);
  // The ciphertext goes to the second half of |out| and becomes hex in place.
  unsigned char *cipher = reinterpret_cast<unsigned char *>(out) + k;
  const int got = RSA_public_encrypt(static_cast<int>(k), padded.get(), cipher, rsa.get(), RSA_NO_PADDING);
  if (got != static_cast<int>(k) || shows_message(cipher, k, padded.get(), message, len))
    return fail(Code::kKeyRefused);
  bytes_to_hex(cipher, k, out);
  return Error{};
}

#if OPENSSL_VERSION_NUMBER >= 0x30000000L
// OpenSSL 3.2 and later answer bad padding with a synthetic plaintext
// ("implicit rejection") unless the padding mode says not to; 3.0 and 3.1,
// which never do, refuse that mode as an unknown padding type. Libraries of
// one soname replace each other under a built module, so the library loaded
// decides, not the headers: the mode is asked for, and a library that does
// not know it is remembered as one that needs no asking. (The value is
// spelled out: 3.0's headers lack the name.)
constexpr int kNoImplicitRejectPadding = 8;
int g_lacks_implicit_rejection = 0;  // set once the library has refused the mode
#endif

int private_decrypt(size_t k, const unsigned char *in, unsigned char *out, RSA *rsa) {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  if (!__atomic_load_n(&g_lacks_implicit_rejection, __ATOMIC_RELAXED)) {
    const int got = RSA_private_decrypt(static_cast<int>(k), in, out, rsa, kNoImplicitRejectPadding);
    const unsigned long err = got < 0 ? ERR_peek_last_error() : 0;
    if (got >= 0 || ERR_GET_LIB(err) != ERR_LIB_RSA || ERR_GET_REASON(err) != RSA_R_UNKNOWN_PADDING_TYPE)
      return got;
    ERR_clear_error();
    __atomic_store_n(&g_lacks_implicit_rejection, 1, __ATOMIC_RELAXED);
  }
#endif
  // OpenSSL 1.1.1 and 3.0/3.1: bad padding is a failure.
  return RSA_private_decrypt(static_cast<int>(k), in, out, rsa, RSA_PKCS1_PADDING);
}

Error decrypt(const char *cipher_hex, const char *n_hex, const char *e_hex, const char *d_hex,
              unsigned char *out) {
  Rsa rsa = make_key(n_hex, e_hex, d_hex);
  if (!rsa) return fail(Code::kNoMemory);
  const size_t k = static_cast<size_t>(RSA_size(rsa.get()));
  // No block shorter than the padding is valid under any key.
  if (k < kPadding) return fail(Code::kKeyRefused);
  if (std::strlen(cipher_hex) / 2 < k) return fail(Code::kShortCiphertext);
  // Only the first k bytes are used, so only the first 2k digits are decoded.
  HeapPtr<unsigned char> cipher(static_cast<unsigned char *>(std::calloc(k + 1, 1)));
  SecretBuf plain(k + 1);
  if (!cipher || !plain) return fail(Code::kNoMemory);
  hex_to_bytes(cipher_hex, 2 * k, cipher.get());
  const int got = private_decrypt(k, cipher.get(), plain.get(), rsa.get());
  if (got < 0) return fail(Code::kBadPadding);
  const size_t len = strnlen(reinterpret_cast<const char *>(plain.get()), static_cast<size_t>(got));
  std::memcpy(out, plain.get(), len);
  out[len] = 0;
  return Error{};
}

// Leaves nothing in OpenSSL's error queue for a later call to trip over:
// also after a success, since OpenSSL recovers from some internal failures
// (an allocation for a cache, say) and still queues an error for them.
Error done(Error err) {
  if (!err.ok() || ERR_peek_error() != 0) ERR_clear_error();
  return err;
}

}  // namespace

size_t rsa_modulus_bound(const char *n_hex) {
  if (*n_hex == '-') ++n_hex;
  size_t digits = 0;
  while (is_hex_digit(n_hex[digits])) ++digits;
  return (digits + 1) / 2;
}

Error rsa_gen_keys(char *n, char *e, char *d) { return done(gen_keys(n, e, d)); }

Error rsa_encrypt_hex(const char *plain, size_t len, const char *n_hex, const char *e_hex, char *out) {
  return done(encrypt(plain, len, n_hex, e_hex, out));
}

Error rsa_decrypt_hex(const char *cipher_hex, const char *n_hex, const char *e_hex, const char *d_hex,
                      unsigned char *out) {
  return done(decrypt(cipher_hex, n_hex, e_hex, d_hex, out));
}

}  // namespace vexan
