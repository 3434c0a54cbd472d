/*
 * Seals and opens buffers with ChaCha20-Poly1305, laid out as ciphertext then tag. An Aead is
 * keyed by begin, which must succeed before seal or open, and each later call supplies only a
 * nonce on the same context. aead_seal and aead_open run that sequence for a single buffer and
 * wipe the output on failure, which the class methods leave to their caller.
 */
#include "cipher/aead.h"

#include "common/wipe.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <pthread.h>

#include <cstring>

namespace vexan {
namespace {

// OpenSSL 3 looks an implementation up on every implicit use: fetch it once.
pthread_once_t g_once = PTHREAD_ONCE_INIT;
const EVP_CIPHER *g_aead = nullptr;

void fetch() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  // A null result is not fatal: the queued error is dropped and the built-in cipher below takes
  // its place.
  g_aead = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  ERR_clear_error();
#endif
  if (!g_aead) g_aead = EVP_chacha20_poly1305();
}

const EVP_CIPHER *chacha20_poly1305() {
  pthread_once(&g_once, fetch);
  return g_aead;
}

}  // namespace

Error Aead::begin(const unsigned char *key, bool seal) {
  ctx_.reset(EVP_CIPHER_CTX_new());
  if (ctx_ && EVP_CipherInit_ex(ctx_.get(), chacha20_poly1305(), nullptr, key, nullptr, seal ? 1 : 0))
    return Error{};
  ERR_clear_error();
  return fail(Code::kCipherFailed);
}

Error Aead::seal(const unsigned char (&nonce)[kAeadNonceLen], const unsigned char *in, size_t n,
                 unsigned char *out) {
  int got = 0, fin = 0;
  // Null cipher and key keep what begin set; only the nonce changes, and it must not repeat under
  // one key.
  const bool ok = EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce, 1) &&
                  (n == 0 || EVP_CipherUpdate(ctx_.get(), out, &got, in, static_cast<int>(n))) &&
                  EVP_CipherFinal_ex(ctx_.get(), out + got, &fin) && static_cast<size_t>(got + fin) == n &&
                  EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, kAeadTagLen, out + n);
  if (ok) return Error{};
  ERR_clear_error();
  return fail(Code::kCipherFailed);
}

Error Aead::open(const unsigned char (&nonce)[kAeadNonceLen], const unsigned char *in, size_t n,
                 unsigned char *out) {
  // Anything shorter than a tag cannot be authentic, and the subtraction below would wrap round.
  if (n < kAeadTagLen) return fail(Code::kForged, Subject::kSource);
  const size_t len = n - kAeadTagLen;
  unsigned char tag[kAeadTagLen];
  std::memcpy(tag, in + len, kAeadTagLen);
  int got = 0, fin = 0;
  // The tag must be set before the final call, which checks it. By then the update has written
  // unverified plaintext to |out|, which must not be used unless this succeeds.
  const bool ok = EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce, 0) &&
                  (len == 0 || EVP_CipherUpdate(ctx_.get(), out, &got, in, static_cast<int>(len))) &&
                  EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, kAeadTagLen, tag) &&
                  EVP_CipherFinal_ex(ctx_.get(), out + got, &fin) > 0 &&
                  static_cast<size_t>(got + fin) == len;
  if (ok) return Error{};
  ERR_clear_error();
  return fail(Code::kForged, Subject::kSource);
}

namespace {

constexpr unsigned char kZeroNonce[kAeadNonceLen] = {0};

}  // namespace

Error aead_seal(const unsigned char (&key)[kAeadKeyLen], const unsigned char *in, size_t n,
                unsigned char *out) {
  Aead aead;
  Error e = aead.begin(key, true);
  if (e.ok()) e = aead.seal(kZeroNonce, in, n, out);
  if (!e.ok()) wipe(out, n);
  return e;
}

Error aead_open(const unsigned char (&key)[kAeadKeyLen], const unsigned char *in, size_t n,
                unsigned char *out) {
  Aead aead;
  Error e = aead.begin(key, false);
  if (e.ok()) e = aead.open(kZeroNonce, in, n, out);
  // The guard keeps the length from wrapping; for n = 32 it wipes 16 bytes.
  if (!e.ok() && n >= kAeadTagLen) wipe(out, n - kAeadTagLen);
  return e;
}

}  // namespace vexan
