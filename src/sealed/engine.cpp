#include "sealed/engine.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <cstring>
#include <initializer_list>

namespace vexan {
namespace sealed {
namespace {

// OpenSSL 3 looks implementations up on every implicit use: fetch them once.
pthread_once_t g_once = PTHREAD_ONCE_INIT;
const EVP_CIPHER *g_aead = nullptr;
const EVP_MD *g_sha256 = nullptr;

void fetch() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  g_aead = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  g_sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  ERR_clear_error();
#endif
  if (!g_aead) g_aead = EVP_chacha20_poly1305();
  if (!g_sha256) g_sha256 = EVP_sha256();
}

const EVP_CIPHER *aead() {
  pthread_once(&g_once, fetch);
  return g_aead;
}

const EVP_MD *sha256() {
  pthread_once(&g_once, fetch);
  return g_sha256;
}

using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;

constexpr size_t kShaBlock = 64;

// A byte string, one of the pieces an HMAC covers.
struct Piece {
  const unsigned char *bytes;
  size_t len;
};

// HMAC-SHA-256 (RFC 2104) under a key of at most one block, of the
// concatenation of |pieces|, into |out|. Written over the digest, which
// OpenSSL 1.1.1 and 3.x both offer undeprecated, so that no piece needs
// copying into one buffer.
bool hmac(const unsigned char *key, size_t key_len, std::initializer_list<Piece> pieces,
          unsigned char (&out)[kMacLen]) {
  unsigned char pad[kShaBlock];
  unsigned char inner[kMacLen];
  MdCtx md(EVP_MD_CTX_new());
  bool ok = md != nullptr;
  for (int round = 0; ok && round < 2; ++round) {
    std::memset(pad, round == 0 ? 0x36 : 0x5c, sizeof pad);
    for (size_t i = 0; i < key_len; ++i) pad[i] ^= key[i];
    ok = EVP_DigestInit_ex(md.get(), sha256(), nullptr) && EVP_DigestUpdate(md.get(), pad, sizeof pad);
    if (round == 0) {
      for (const Piece &p : pieces) ok = ok && (p.len == 0 || EVP_DigestUpdate(md.get(), p.bytes, p.len));
      ok = ok && EVP_DigestFinal_ex(md.get(), inner, nullptr);
    } else {
      ok =
          ok && EVP_DigestUpdate(md.get(), inner, sizeof inner) && EVP_DigestFinal_ex(md.get(), out, nullptr);
    }
  }
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(inner, sizeof inner);
  if (!ok) ERR_clear_error();
  return ok;
}

// The HKDF-SHA-256 (RFC 5869) labels: neither is a prefix of the other, so
// that no context makes the two infos equal.
constexpr char kPayloadLabel[] = "VXBOX payload key";
constexpr char kHeaderLabel[] = "VXBOX header key";

Piece label(const char *s) { return Piece{reinterpret_cast<const unsigned char *>(s), std::strlen(s)}; }

void nonce_of(uint64_t index, bool last, unsigned char (&nonce)[kNonceLen]) {
  std::memset(nonce, 0, sizeof nonce);
  for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<unsigned char>(index >> (8 * i));
  nonce[11] = last ? 1 : 0;
}

}  // namespace

Engine::~Engine() { OPENSSL_cleanse(payload_key_, sizeof payload_key_); }

Error Engine::derive(const unsigned char (&key)[kKeyLen], Context context, const unsigned char *salt,
                     unsigned char (&mac_key)[kMacLen]) {
  static_assert(kPayloadKeyLen <= kMacLen, "one HKDF block per subkey");
  unsigned char prk[kMacLen], okm[kMacLen];
  const unsigned char one = 1;
  const Piece ctx{context.bytes, context.len};
  const bool ok = hmac(salt, kSaltLen, {{key, kKeyLen}}, prk) &&
                  hmac(prk, sizeof prk, {label(kPayloadLabel), ctx, {&one, 1}}, okm) &&
                  hmac(prk, sizeof prk, {label(kHeaderLabel), ctx, {&one, 1}}, mac_key);
  std::memcpy(payload_key_, okm, kPayloadKeyLen);
  OPENSSL_cleanse(prk, sizeof prk);
  OPENSSL_cleanse(okm, sizeof okm);
  return ok ? Error{} : fail(Code::kCipherFailed);
}

bool Engine::start(bool encrypt) {
  ctx_.reset(EVP_CIPHER_CTX_new());
  if (ctx_ && EVP_CipherInit_ex(ctx_.get(), aead(), nullptr, payload_key_, nullptr, encrypt ? 1 : 0))
    return true;
  ERR_clear_error();
  return false;
}

Error Engine::seal_begin(const unsigned char (&key)[kKeyLen], Context context, unsigned char *header) {
  std::memcpy(header, kMagic, kMagicLen);
  header[kMagicLen] = kVersion;
  header[kMagicLen + 1] = kKindKey;
  unsigned char *salt = header + kMagicLen + 2;
  if (RAND_bytes(salt, kSaltLen) != 1) {
    ERR_clear_error();
    return fail(Code::kCipherFailed);
  }
  unsigned char mac_key[kMacLen], mac[kMacLen];
  Error e = derive(key, context, salt, mac_key);
  if (e.ok() && !hmac(mac_key, sizeof mac_key, {{header, kMagicLen + 2 + kSaltLen}}, mac))
    e = fail(Code::kCipherFailed);
  OPENSSL_cleanse(mac_key, sizeof mac_key);
  if (!e.ok()) return e;
  std::memcpy(salt + kSaltLen, mac, kMacLen);
  if (!start(true)) return fail(Code::kCipherFailed);
  return Error{};
}

Error Engine::open_begin(const unsigned char (&key)[kKeyLen], Context context, const unsigned char *header,
                         size_t n) {
  if (n < kMagicLen + 1 || std::memcmp(header, kMagic, kMagicLen) != 0) return not_sealed();
  if (header[kMagicLen] != kVersion) return fail(Code::kUnsupported, Subject::kSource);
  if (n < kMagicLen + 2) return cut_short();
  if (header[kMagicLen + 1] != kKindKey) return fail(Code::kUnsupported, Subject::kSource);
  if (n < kHeaderLen) return cut_short();
  unsigned char mac_key[kMacLen], mac[kMacLen];
  const unsigned char *salt = header + kMagicLen + 2;
  Error e = derive(key, context, salt, mac_key);
  if (e.ok() && !hmac(mac_key, sizeof mac_key, {{header, kMagicLen + 2 + kSaltLen}}, mac))
    e = fail(Code::kCipherFailed);
  OPENSSL_cleanse(mac_key, sizeof mac_key);
  if (!e.ok()) return e;
  if (CRYPTO_memcmp(mac, salt + kSaltLen, kMacLen) != 0) return fail(Code::kWrongKey, Subject::kSource);
  if (!start(false)) return fail(Code::kCipherFailed);
  return Error{};
}

Error Engine::seal_segment(uint64_t index, bool last, const unsigned char *in, size_t n, unsigned char *out) {
  unsigned char nonce[kNonceLen];
  nonce_of(index, last, nonce);
  int got = 0, fin = 0;
  const bool ok = EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce, 1) &&
                  (n == 0 || EVP_CipherUpdate(ctx_.get(), out, &got, in, static_cast<int>(n))) &&
                  EVP_CipherFinal_ex(ctx_.get(), out + got, &fin) && static_cast<size_t>(got + fin) == n &&
                  EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, kTagLen, out + n);
  if (ok) return Error{};
  ERR_clear_error();
  return fail(Code::kCipherFailed);
}

bool Engine::open_segment(uint64_t index, bool last, const unsigned char *in, size_t n, unsigned char *out) {
  if (n < kTagLen) return false;
  const size_t len = n - kTagLen;
  unsigned char nonce[kNonceLen], tag[kTagLen];
  nonce_of(index, last, nonce);
  std::memcpy(tag, in + len, kTagLen);
  int got = 0, fin = 0;
  const bool ok = EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce, 0) &&
                  (len == 0 || EVP_CipherUpdate(ctx_.get(), out, &got, in, static_cast<int>(len))) &&
                  EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, kTagLen, tag) &&
                  EVP_CipherFinal_ex(ctx_.get(), out + got, &fin) > 0 &&
                  static_cast<size_t>(got + fin) == len;
  if (!ok) ERR_clear_error();
  return ok;
}

}  // namespace sealed
}  // namespace vexan
