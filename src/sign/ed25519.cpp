#include "sign/ed25519.h"

#include "common/owners.h"
#include "common/wipe.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
#include <openssl/core_names.h>
#include <openssl/params.h>
#endif

#include <cstring>
#include <memory>

namespace vexan {
namespace sign {
namespace {

using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;

Pkey private_key(const unsigned char *seed) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, kSeedLen));
}

Error crypto_failed() {
  ERR_clear_error();
  return fail(Code::kCipherFailed);
}

}  // namespace

Error ed25519_public(const unsigned char *seed, unsigned char *pub) {
  const Pkey key = private_key(seed);
  // Goes in as the room at |pub| and comes back as the length written, hence the check after the
  // call.
  size_t len = kPublicLen;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub, &len) != 1 || len != kPublicLen)
    return crypto_failed();
  return Error{};
}

Error ed25519_sign(const unsigned char *seed, const unsigned char *msg, size_t n, unsigned char *sig) {
  const Pkey key = private_key(seed);
  const MdCtx ctx(EVP_MD_CTX_new());
  size_t len = kSigLen;
  // Ed25519 is one shot: the whole message in one call, no digest of ours.
  static const unsigned char kNothing = 0;
  // An empty message is passed as the address of kNothing, so |msg| may be null when |n| is 0.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, n ? msg : &kNothing, n) != 1 || len != kSigLen)
    return crypto_failed();
  return Error{};
}

Error ed25519_verify(const unsigned char *pub, const unsigned char *msg, size_t n, const unsigned char *sig) {
  const Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub, kPublicLen));
  const MdCtx ctx(EVP_MD_CTX_new());
  static const unsigned char kNothing = 0;
  const bool good = key && ctx &&
                    EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), sig, kSigLen, n ? msg : &kNothing, n) == 1;
  ERR_clear_error();
  return good ? Error{} : fail(Code::kForged, Subject::kSource);
}

bool ed25519_small_order(const unsigned char *point) {
  // The y coordinates of the eight points of small order (x = 0 and y = 1
  // or -1; y = 0; and the y with x^2 = -y^2, whose doubling gives y = 0),
  // then y + p for y = 0 and 1, the only ones below 19 of them. The top bit
  // is x's sign: any sign, so the non-canonical ones as well.
  static const unsigned char kY[][32] = {
      {0x00},
      {0x01},
      {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
       0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
      {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
       0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
      {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
      {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
      {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
  };
  for (const auto &y : kY)
    if (std::memcmp(point, y, 31) == 0 && (point[31] & 0x7f) == y[31]) return true;
  return false;
}

Prehash::Prehash()
    : ctx_(EVP_MD_CTX_new()), ok_(ctx_ && EVP_DigestInit_ex(ctx_, EVP_blake2b512(), nullptr) == 1) {
  // OpenSSL 3 falls back to its built-in digest when the provider's fetch
  // fails, and may succeed with that failure still queued.
  ERR_clear_error();
}

Prehash::~Prehash() { EVP_MD_CTX_free(ctx_); }

// After a failure further pieces are ignored, so a caller can feed everything and look only at
// what finish returns.
void Prehash::update(const unsigned char *p, size_t n) {
  if (ok_ && n && EVP_DigestUpdate(ctx_, p, n) != 1) {
    ok_ = false;
    ERR_clear_error();
  }
}

Error Prehash::finish(unsigned char *digest) {
  unsigned int len = 0;
  if (ok_ && (EVP_DigestFinal_ex(ctx_, digest, &len) != 1 || len != kPrehashLen)) ok_ = false;
  if (ok_) return Error{};
  ERR_clear_error();
  return fail(Code::kCipherFailed);
}

// BLAKE2b mixes the output length into its starting state, so the first 32 bytes of a 512-bit
// digest are not the 256-bit digest. That is why the size has to be honoured and cannot be had by
// truncating.
bool blake2b256(const unsigned char *p, size_t n, unsigned char *digest) {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  // Releases before 3.2 accept the size parameter and ignore it: the
  // output's length and a known answer tell whether it was honoured.
  static const unsigned char kAbc[32] = {0xbd, 0xdd, 0x81, 0x3c, 0x63, 0x42, 0x39, 0x72, 0x31, 0x71, 0xef,
                                         0x3f, 0xee, 0x98, 0x57, 0x9b, 0x94, 0x96, 0x4e, 0x3b, 0xb1, 0xcb,
                                         0x3e, 0x42, 0x72, 0x62, 0xc8, 0xc0, 0x68, 0xd5, 0x23, 0x19};
  EVP_MD *md = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
  const MdCtx ctx(EVP_MD_CTX_new());
  bool good = md && ctx;
  auto run = [&](const unsigned char *in, size_t len, unsigned char *out) {
    size_t size = 32;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_DIGEST_PARAM_SIZE, &size),
                                 OSSL_PARAM_construct_end()};
    // Has room for 64 bytes because a library that ignores the size parameter writes its full
    // digest here; |got| is then 64 and the run fails.
    unsigned char full[64];
    unsigned int got = 0;
    const bool done = EVP_DigestInit_ex2(ctx.get(), md, params) == 1 &&
                      EVP_DigestUpdate(ctx.get(), in, len) == 1 &&
                      EVP_DigestFinal_ex(ctx.get(), full, &got) == 1 && got == 32;
    if (done) std::memcpy(out, full, 32);
    wipe(full, sizeof full);
    return done;
  };
  unsigned char probe[32];
  // The probe runs on every call, and |digest| is written only after it has matched.
  good = good && run(reinterpret_cast<const unsigned char *>("abc"), 3, probe) &&
         CRYPTO_memcmp(probe, kAbc, sizeof kAbc) == 0 && run(p, n, digest);
  EVP_MD_free(md);
  ERR_clear_error();
  return good;
#else
  (void)p;
  (void)n;
  (void)digest;
  return false;
#endif
}

}  // namespace sign
}  // namespace vexan
