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
void free_bn_text(char *s) { OPENSSL_clear_free(s, std::strlen(s)); }

using Bn = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using SecretBn = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using Rsa = std::unique_ptr<RSA, Deleter<RSA_free>>;
using OpenSslStr = std::unique_ptr<char, Deleter<free_bn_text>>;

// OpenSSL 3.2 and later answer bad padding with a synthetic plaintext unless
// asked not to; this module reports it as a failure on every version.
#ifdef RSA_PKCS1_NO_IMPLICIT_REJECT_PADDING
constexpr int kDecryptPadding = RSA_PKCS1_NO_IMPLICIT_REJECT_PADDING;
#else
constexpr int kDecryptPadding = RSA_PKCS1_PADDING;
#endif

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// parse fills |bn| from the leading hex digits of |text| (after one optional
// minus sign), leaving it zero when there are none. BN_hex2bn returns 0 both
// for "no digits" and for a failure, so only a text with digits can fail.
bool parse(BIGNUM *bn, const char *text) {
  BIGNUM *target = bn;
  if (BN_hex2bn(&target, text) != 0) return true;
  return !is_hex_digit(text[*text == '-' ? 1 : 0]);
}

// make_key builds a key object from the texts; |d_hex| may be null.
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

bool copy_text(const BIGNUM *bn, char *out) {
  OpenSslStr text(BN_bn2hex(bn));
  if (!text) return false;
  const size_t len = std::strlen(text.get());
  if (len >= kRsaGenTextCap) return false;
  std::memcpy(out, text.get(), len + 1);
  return true;
}

bool gen_keys(char *n, char *e, char *d) {
  Bn exponent(BN_new());
  Rsa rsa(RSA_new());
  return exponent && rsa && BN_set_word(exponent.get(), RSA_F4) &&
         RSA_generate_key_ex(rsa.get(), 1024, exponent.get(), nullptr) == 1 &&
         copy_text(RSA_get0_n(rsa.get()), n) && copy_text(RSA_get0_e(rsa.get()), e) &&
         copy_text(RSA_get0_d(rsa.get()), d);
}

bool encrypt(const char *plain, size_t len, const char *n_hex, const char *e_hex, char *out) {
  Rsa rsa = make_key(n_hex, e_hex, nullptr);
  if (!rsa || len > static_cast<size_t>(RSA_size(rsa.get()))) return false;
  const size_t k = static_cast<size_t>(RSA_size(rsa.get()));
  // The ciphertext goes to the second half of |out| and becomes hex in place.
  unsigned char *cipher = reinterpret_cast<unsigned char *>(out) + k;
  const int got = RSA_public_encrypt(static_cast<int>(len), reinterpret_cast<const unsigned char *>(plain),
                                     cipher, rsa.get(), RSA_PKCS1_PADDING);
  if (got < 0) return false;
  bytes_to_hex(cipher, static_cast<size_t>(got), out);
  return true;
}

bool decrypt(const char *cipher_hex, const char *n_hex, const char *e_hex, const char *d_hex,
             unsigned char *out) {
  Rsa rsa = make_key(n_hex, e_hex, d_hex);
  if (!rsa) return false;
  const size_t k = static_cast<size_t>(RSA_size(rsa.get()));
  const size_t text_len = std::strlen(cipher_hex);
  if (text_len / 2 < k) return false;
  // Only the first k bytes are used, so only the first 2k digits are decoded.
  HeapPtr<unsigned char> cipher(static_cast<unsigned char *>(std::calloc(k + 1, 1)));
  SecretBuf plain(k + 1);
  if (!cipher || !plain) return false;
  hex_to_bytes(cipher_hex, 2 * k, cipher.get());
  const int got =
      RSA_private_decrypt(static_cast<int>(k), cipher.get(), plain.get(), rsa.get(), kDecryptPadding);
  if (got < 0) return false;
  const size_t len = strnlen(reinterpret_cast<const char *>(plain.get()), static_cast<size_t>(got));
  std::memcpy(out, plain.get(), len);
  out[len] = 0;
  return true;
}

// Leaves nothing in OpenSSL's error queue for a later call to trip over:
// also after a success, since OpenSSL recovers from some internal failures
// (an allocation for a cache, say) and still queues an error for them.
bool done(bool ok) {
  if (!ok || ERR_peek_error() != 0) ERR_clear_error();
  return ok;
}

}  // namespace

size_t rsa_modulus_bound(const char *n_hex) {
  if (*n_hex == '-') ++n_hex;
  size_t digits = 0;
  while (is_hex_digit(n_hex[digits])) ++digits;
  return (digits + 1) / 2;
}

bool rsa_gen_keys(char *n, char *e, char *d) { return done(gen_keys(n, e, d)); }

bool rsa_encrypt_hex(const char *plain, size_t len, const char *n_hex, const char *e_hex, char *out) {
  return done(encrypt(plain, len, n_hex, e_hex, out));
}

bool rsa_decrypt_hex(const char *cipher_hex, const char *n_hex, const char *e_hex, const char *d_hex,
                     unsigned char *out) {
  return done(decrypt(cipher_hex, n_hex, e_hex, d_hex, out));
}

}  // namespace vexan
