#include "sealed/engine.h"

#include "cipher/hkdf.h"
#include "cipher/hmac.h"
#include "cipher/random.h"
#include "cipher/scrypt.h"
#include "common/formats.h"
#include "common/memory_limit.h"
#include "common/wipe.h"

#include <openssl/crypto.h>

#include <cstring>

namespace vexan {
namespace sealed {
namespace {

// The HKDF-SHA-256 (RFC 5869) labels: neither is a prefix of the other, so
// that no context makes the two infos equal.
constexpr char kPayloadLabel[] = "VXBOX payload key";
constexpr char kHeaderLabel[] = "VXBOX header key";

Piece label(const char *s) { return Piece{reinterpret_cast<const unsigned char *>(s), std::strlen(s)}; }

constexpr size_t kKindAt = kMagicLen + 1;
// The salt follows the key kind, and scrypt's parameters if there are any.
size_t salt_at(unsigned char kind) { return kind == kKindPassphrase ? kKindAt + 4 : kKindAt + 1; }
// Memory scrypt may take for a message being opened, and work (N * r * p,
// 32 times the defaults'): p multiplies the time, not the memory, so a
// header's p of 255 alone would hold the caller for minutes.
constexpr uint64_t kScryptMaxMem = uint64_t{256} << 20;
constexpr uint64_t kScryptMaxWork = uint64_t{1} << 22;

// Whether the sealed format opens a message under these parameters.
bool scrypt_allowed(const Passphrase &p) {
  if (p.log2_n < 1 || p.log2_n > 40) return false;
  if ((uint64_t{1} << p.log2_n) * p.r * p.p > kScryptMaxWork) return false;
  const uint64_t mem = scrypt_memory(p.log2_n, p.r, p.p);
  return mem != 0 && mem <= kScryptMaxMem;
}

}  // namespace

Error Engine::derive(const Keying &keying, Context context, const unsigned char *header,
                     unsigned char (&mac_key)[kMacLen]) {
  static_assert(kPayloadKeyLen <= kMacLen, "one HKDF block per subkey");
  const unsigned char *salt = header + salt_at(header[kKindAt]);
  const unsigned char *key = keying.key;
  if (keying.passphrase) {
    Passphrase p = *keying.passphrase;
    p.log2_n = header[kKindAt + 1];
    p.r = header[kKindAt + 2];
    p.p = header[kKindAt + 3];
    if (!scrypt_allowed(p)) return fail(Code::kUnsupported, Subject::kSource);
    // Within the format's limit, yet more than this process may take.
    if (const uint64_t mem = scrypt_memory(p.log2_n, p.r, p.p); !memory_fits(mem)) {
      Error e = fail(Code::kScryptMemory, Subject::kSource);
      e.detail = p.log2_n;
      e.need = mem;
      return e;
    }
    if (!scrypt(p.bytes, p.len, salt, kSaltLen, p.log2_n, p.r, p.p, stretched_.bytes, sizeof stretched_.bytes)
             .ok())
      return fail(Code::kCipherFailed);
    key = stretched_.bytes;
  }
  Wiped<kMacLen> prk, okm;
  const Piece ctx{context.bytes, context.len};
  // One digest context for the four HMACs of a message, the header's too.
  md_.reset(EVP_MD_CTX_new());
  EVP_MD_CTX *md = md_.get();
  const bool ok = hkdf_extract(md, salt, kSaltLen, key, kKeyLen, prk.bytes).ok() &&
                  hkdf_expand(md, prk.bytes, {label(kPayloadLabel), ctx}, okm.bytes).ok() &&
                  hkdf_expand(md, prk.bytes, {label(kHeaderLabel), ctx}, mac_key).ok();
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
  Error e = random_bytes(header + salt_at(kind), kSaltLen);
  if (!e.ok()) return e;
  Wiped<kMacLen> mac_key;
  unsigned char mac[kMacLen];
  e = derive(keying, context, header, mac_key.bytes);
  // Parameters that opening would refuse are refused here too.
  if (e.code == Code::kUnsupported) e = fail(Code::kUnsupported);
  if (e.ok() && !hmac_sha256(md_.get(), mac_key.bytes, sizeof mac_key.bytes, {{header, covered}}, mac).ok())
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
  if (e.ok() && !hmac_sha256(md_.get(), mac_key.bytes, sizeof mac_key.bytes, {{header, covered}}, mac).ok())
    e = fail(Code::kCipherFailed);
  if (!e.ok()) return e;
  if (CRYPTO_memcmp(mac, header + covered, kMacLen) != 0) return fail(Code::kWrongKey, Subject::kSource);
  return cipher_.begin(payload_key_.bytes, false);
}

}  // namespace sealed
}  // namespace vexan
