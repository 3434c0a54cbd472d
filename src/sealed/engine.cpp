#include "sealed/engine.h"

#include "common/formats.h"
#include "common/wipe.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <cstring>
#include <initializer_list>

namespace vexan {
namespace sealed {
namespace {

// OpenSSL 3 looks implementations up on every implicit use: fetch it once.
pthread_once_t g_once = PTHREAD_ONCE_INIT;
const EVP_MD *g_sha256 = nullptr;

void fetch() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  g_sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  ERR_clear_error();
#endif
  if (!g_sha256) g_sha256 = EVP_sha256();
}

const EVP_MD *sha256() {
  pthread_once(&g_once, fetch);
  return g_sha256;
}

constexpr size_t kShaBlock = 64;

// A byte string, one of the pieces an HMAC covers.
struct Piece {
  const unsigned char *bytes;
  size_t len;
};

// HMAC-SHA-256 (RFC 2104) under a key of at most one block, of the
// concatenation of |pieces|, into |out|, over the digest context |md| (null:
// a failure). Written over the digest, which OpenSSL 1.1.1 and 3.x both
// offer undeprecated, so that no piece needs copying into one buffer.
bool hmac(EVP_MD_CTX *md, const unsigned char *key, size_t key_len, std::initializer_list<Piece> pieces,
          unsigned char (&out)[kMacLen]) {
  Wiped<kShaBlock> pad;
  Wiped<kMacLen> inner;
  bool ok = md != nullptr;
  for (int round = 0; ok && round < 2; ++round) {
    std::memset(pad.bytes, round == 0 ? 0x36 : 0x5c, sizeof pad.bytes);
    for (size_t i = 0; i < key_len; ++i) pad.bytes[i] ^= key[i];
    ok = EVP_DigestInit_ex(md, sha256(), nullptr) && EVP_DigestUpdate(md, pad.bytes, sizeof pad.bytes);
    if (round == 0) {
      for (const Piece &p : pieces) ok = ok && (p.len == 0 || EVP_DigestUpdate(md, p.bytes, p.len));
      ok = ok && EVP_DigestFinal_ex(md, inner.bytes, nullptr);
    } else {
      ok =
          ok && EVP_DigestUpdate(md, inner.bytes, sizeof inner.bytes) && EVP_DigestFinal_ex(md, out, nullptr);
    }
  }
  if (!ok) ERR_clear_error();
  return ok;
}

// The HKDF-SHA-256 (RFC 5869) labels: neither is a prefix of the other, so
// that no context makes the two infos equal.
constexpr char kPayloadLabel[] = "VXBOX payload key";
constexpr char kHeaderLabel[] = "VXBOX header key";

Piece label(const char *s) { return Piece{reinterpret_cast<const unsigned char *>(s), std::strlen(s)}; }

}  // namespace

namespace {

constexpr size_t kKindAt = kMagicLen + 1;
// The salt follows the key kind, and scrypt's parameters if there are any.
size_t salt_at(unsigned char kind) { return kind == kKindPassphrase ? kKindAt + 4 : kKindAt + 1; }
// Memory scrypt may take for a message being opened, and work (N * r * p,
// 32 times the defaults'): p multiplies the time, not the memory, so a
// header's p of 255 alone would hold the caller for minutes.
constexpr uint64_t kScryptMaxMem = uint64_t{256} << 20;
constexpr uint64_t kScryptMaxWork = uint64_t{1} << 22;

// The memory scrypt needs for these parameters (OpenSSL's own count, as it
// checks it against maxmem), or 0 for parameters it would refuse.
uint64_t scrypt_memory(const Passphrase &p) {
  if (p.log2_n < 1 || p.log2_n > 40 || p.r == 0 || p.p == 0) return 0;
  if ((uint64_t{1} << p.log2_n) * p.r * p.p > kScryptMaxWork) return 0;
  // OpenSSL refuses N >= 2^(16 r): told as a format unknown, before any work.
  if (p.log2_n >= 16 * uint64_t{p.r}) return 0;
  return 128 * uint64_t{p.r} * ((uint64_t{1} << p.log2_n) + 2) + 128 * uint64_t{p.r} * p.p;
}

}  // namespace

Error Engine::derive(const Keying &keying, Context context, const unsigned char *header,
                     unsigned char (&mac_key)[kMacLen]) {
  static_assert(kPayloadKeyLen <= kMacLen, "one HKDF block per subkey");
  const unsigned char *salt = header + salt_at(header[kKindAt]);
  Wiped<kKeyLen> stretched;
  const unsigned char *key = keying.key;
  if (keying.passphrase) {
    Passphrase p = *keying.passphrase;
    p.log2_n = header[kKindAt + 1];
    p.r = header[kKindAt + 2];
    p.p = header[kKindAt + 3];
    const uint64_t mem = scrypt_memory(p);
    if (mem == 0 || mem > kScryptMaxMem) return fail(Code::kUnsupported, Subject::kSource);
    if (EVP_PBE_scrypt(reinterpret_cast<const char *>(p.bytes), p.len, salt, kSaltLen,
                       uint64_t{1} << p.log2_n, p.r, p.p, mem + 4096, stretched.bytes,
                       sizeof stretched.bytes) != 1) {
      ERR_clear_error();
      return fail(Code::kCipherFailed);
    }
    key = stretched.bytes;
  }
  Wiped<kMacLen> prk, okm;
  const unsigned char one = 1;
  const Piece ctx{context.bytes, context.len};
  // One digest context for the four HMACs of a message, the header's too.
  md_.reset(EVP_MD_CTX_new());
  EVP_MD_CTX *md = md_.get();
  const bool ok = hmac(md, salt, kSaltLen, {{key, kKeyLen}}, prk.bytes) &&
                  hmac(md, prk.bytes, sizeof prk.bytes, {label(kPayloadLabel), ctx, {&one, 1}}, okm.bytes) &&
                  hmac(md, prk.bytes, sizeof prk.bytes, {label(kHeaderLabel), ctx, {&one, 1}}, mac_key);
  std::memcpy(payload_key_.bytes, okm.bytes, kPayloadKeyLen);
  return ok ? Error{} : fail(Code::kCipherFailed);
}

size_t Engine::header_length(const unsigned char *start, size_t n) {
  return n > kKindAt && start[kKindAt] == kKindPassphrase ? kPassphraseHeaderLen : kHeaderLen;
}

Error Engine::seal_begin(const Keying &keying, Context context, unsigned char *header, size_t *len) {
  const unsigned char kind = keying.passphrase ? kKindPassphrase : kKindKey;
  std::memcpy(header, kMagic, kMagicLen);
  header[kMagicLen] = kVersion;
  header[kKindAt] = kind;
  if (keying.passphrase) {
    header[kKindAt + 1] = keying.passphrase->log2_n;
    header[kKindAt + 2] = keying.passphrase->r;
    header[kKindAt + 3] = keying.passphrase->p;
  }
  const size_t covered = salt_at(kind) + kSaltLen;
  *len = covered + kMacLen;
  if (RAND_bytes(header + salt_at(kind), kSaltLen) != 1) {
    ERR_clear_error();
    return fail(Code::kCipherFailed);
  }
  Wiped<kMacLen> mac_key;
  unsigned char mac[kMacLen];
  Error e = derive(keying, context, header, mac_key.bytes);
  // Parameters that opening would refuse are refused here too.
  if (e.code == Code::kUnsupported) e = fail(Code::kUnsupported);
  if (e.ok() && !hmac(md_.get(), mac_key.bytes, sizeof mac_key.bytes, {{header, covered}}, mac))
    e = fail(Code::kCipherFailed);
  if (!e.ok()) return e;
  std::memcpy(header + covered, mac, kMacLen);
  return cipher_.begin(payload_key_.bytes, true);
}

Error Engine::open_begin(const Keying &keying, Context context, const unsigned char *header, size_t n) {
  // Only as many bytes as a file's reader peeks for a header, so that a
  // string and a file of the same bytes are told alike.
  const Format format = detect_format(header, n < kHeaderLen ? n : kHeaderLen);
  if (format == Format::container) return fail(Code::kContainerFile, Subject::kSource);
  // An age file is sealed, but not under a key: under a passphrase, or for
  // recipients.
  if (format == Format::age_binary || format == Format::age_armor)
    return fail(age_for_passphrase(header, n) ? Code::kNeedsPassphrase : Code::kWrongKey, Subject::kSource);
  if (n < kMagicLen + 1 || std::memcmp(header, kMagic, kMagicLen) != 0) return not_sealed();
  if (header[kMagicLen] != kVersion) return fail(Code::kUnsupported, Subject::kSource);
  if (n <= kKindAt) return cut_short();
  const unsigned char kind = header[kKindAt];
  if (kind != kKindKey && kind != kKindPassphrase) return fail(Code::kUnsupported, Subject::kSource);
  // The header tells which a message needs: a key, or a passphrase.
  if (kind == kKindPassphrase && !keying.passphrase) return fail(Code::kNeedsPassphrase, Subject::kSource);
  if (kind == kKindKey && keying.passphrase) return fail(Code::kNeedsKey, Subject::kSource);
  const size_t covered = salt_at(kind) + kSaltLen;
  if (n < covered + kMacLen) return cut_short();
  Wiped<kMacLen> mac_key;
  unsigned char mac[kMacLen];
  Error e = derive(keying, context, header, mac_key.bytes);
  if (e.ok() && !hmac(md_.get(), mac_key.bytes, sizeof mac_key.bytes, {{header, covered}}, mac))
    e = fail(Code::kCipherFailed);
  if (!e.ok()) return e;
  if (CRYPTO_memcmp(mac, header + covered, kMacLen) != 0) return fail(Code::kWrongKey, Subject::kSource);
  return cipher_.begin(payload_key_.bytes, false);
}

}  // namespace sealed
}  // namespace vexan
