/*
 * Turns Ed25519 secret key files into keys and keys back into file text. Reading takes a
 * size-capped file, splits it into two lines, decodes the second from base64 and picks the signify
 * or minisign parser by the decoded length. Either parser checks the layout and checksum, then
 * leaves it to check_halves to fill the key and match its public half to the seed. Writing uses
 * the offsets parse_signify reads. The binary blobs are wiped on the way out in both directions.
 */
#include "keys/sign_key.h"

#include "cipher/base64.h"
#include "cipher/random.h"
#include "common/owners.h"
#include "common/wipe.h"
#include "keys/secret_file.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

namespace vexan {
namespace {

using sign::kKeyNumLen;
using sign::kPublicLen;
using sign::kSeedLen;

// signify: "Ed" "BK" rounds(4) salt(16) checksum(8) keynum(8) seed||pub
constexpr size_t kSignifyLen = 2 + 2 + 4 + 16 + 8 + kKeyNumLen + kSeedLen + kPublicLen;
// minisign: "Ed" kdf(2) "B2" salt(32) opslimit(8) memlimit(8) keynum(8) seed||pub checksum(32)
constexpr size_t kMinisignLen = 2 + 2 + 2 + 32 + 8 + 8 + kKeyNumLen + kSeedLen + kPublicLen + 32;
constexpr size_t kMaxSecretFile = 4096;
constexpr char kSecretComment[] = "untrusted comment: vexan secret key\n";

// The public half a key file carries must be the seed's: a damaged file
// or a forged one never signs.
Error check_halves(const unsigned char *keynum, const unsigned char *sk, sign::SecretKey *key) {
  // Filled before the comparison, so a refused key still leaves its seed in |key|; that is why the
  // caller wipes it after a failure too.
  std::memcpy(key->keynum, keynum, kKeyNumLen);
  std::memcpy(key->seed, sk, kSeedLen);
  std::memcpy(key->pub, sk + kSeedLen, kPublicLen);
  unsigned char derived[kPublicLen];
  const Error e = sign::ed25519_public(key->seed, derived);
  if (!e.ok()) return e;
  if (CRYPTO_memcmp(derived, key->pub, kPublicLen) != 0) return fail(Code::kNotSecretKey, Subject::kKeyFile);
  return Error{};
}

// The first 8 bytes of the SHA-512 of the 64 bytes seed||pub at |sk|. False means the digest could
// not be computed; the queued libcrypto error is then cleared so that later code does not take it
// for its own.
bool signify_checksum(const unsigned char *sk, unsigned char (&out)[8]) {
  unsigned char full[EVP_MAX_MD_SIZE];
  const bool done = EVP_Digest(sk, kSeedLen + kPublicLen, full, nullptr, EVP_sha512(), nullptr) == 1;
  if (done) std::memcpy(out, full, sizeof out);
  wipe(full, sizeof full);
  if (!done) ERR_clear_error();
  return done;
}

Error parse_signify(const unsigned char *b, sign::SecretKey *key) {
  if (b[0] != 'E' || b[1] != 'd' || b[2] != 'B' || b[3] != 'K')
    return fail(Code::kNotSecretKey, Subject::kKeyFile);
  // A nonzero rounds field means the seed is encrypted; OR-ing its four bytes tests for zero
  // whatever their byte order.
  if (b[4] | b[5] | b[6] | b[7]) return fail(Code::kEncryptedSecretKey, Subject::kKeyFile);
  // From the layout: 2+2+4+16 = 24, then 8 bytes of checksum to 32 and 8 of key number to 40.
  const unsigned char *checksum = b + 24, *keynum = b + 32, *sk = b + 40;
  unsigned char sum[8];
  if (!signify_checksum(sk, sum)) return fail(Code::kCipherFailed);
  const bool good = CRYPTO_memcmp(sum, checksum, sizeof sum) == 0;
  wipe(sum, sizeof sum);
  if (!good) return fail(Code::kNotSecretKey, Subject::kKeyFile);
  return check_halves(keynum, sk, key);
}

Error parse_minisign(const unsigned char *b, sign::SecretKey *key) {
  if (b[0] != 'E' || b[1] != 'd' || b[4] != 'B' || b[5] != '2')
    return fail(Code::kNotSecretKey, Subject::kKeyFile);
  // Tested before the zero check below, so that an encrypted key gets its own error and not
  // kNotSecretKey.
  if (b[2] == 'S' && b[3] == 'c') return fail(Code::kEncryptedSecretKey, Subject::kKeyFile);
  if (b[2] || b[3]) return fail(Code::kNotSecretKey, Subject::kKeyFile);
  const unsigned char *keynum = b + 54, *sk = b + 62, *checksum = b + 126;
  unsigned char any = 0;
  for (size_t i = 0; i < 32; ++i) any |= checksum[i];
  // minisign -G -W (0.11) leaves the checksum of an unencrypted key zero.
  if (any) {
    // The checksum covers 2+8+64 = 74 bytes. The salt and limits that stand between them in the
    // file are left out, so the pieces are gathered here first.
    unsigned char covered[2 + kKeyNumLen + kSeedLen + kPublicLen] = {'E', 'd'};
    std::memcpy(covered + 2, keynum, kKeyNumLen);
    std::memcpy(covered + 2 + kKeyNumLen, sk, kSeedLen + kPublicLen);
    unsigned char sum[32];
    const bool computed = sign::blake2b256(covered, sizeof covered, sum);
    const bool good = computed && CRYPTO_memcmp(sum, checksum, sizeof sum) == 0;
    wipe(covered, sizeof covered);
    wipe(sum, sizeof sum);
    if (!computed) return fail(Code::kNoBlake2b256, Subject::kKeyFile);
    if (!good) return fail(Code::kNotSecretKey, Subject::kKeyFile);
  }
  return check_halves(keynum, sk, key);
}

}  // namespace

Error read_key_text(const char *path, size_t cap, FileHead *head, Code too_long) {
  const Error e = read_file_head(path, cap, head);
  // Reading stops at |cap|, so a full buffer may be a longer file cut short: with a cap of 4096,
  // 4095 bytes pass and 4096 are refused.
  if (e.ok() && head->len == cap) return fail(too_long, Subject::kKeyFile);
  return e;
}

Error parse_sign_secret(const char *text, size_t len, sign::SecretKey *key) {
  const Error bad = fail(Code::kNotSecretKey, Subject::kKeyFile);
  const char *line = nullptr;
  size_t n = 0;
  if (!sign::next_line(&text, &len, &line, &n) || n < std::strlen(sign::kUntrusted) ||
      std::memcmp(line, sign::kUntrusted, std::strlen(sign::kUntrusted)) != 0)
    return bad;
  if (!sign::next_line(&text, &len, &line, &n)) return bad;
  const char *rest = nullptr;
  size_t rest_len = 0;
  if (sign::next_line(&text, &len, &rest, &rest_len)) return bad;
  unsigned char blob[kMinisignLen];
  Error e = bad;
  // The length picks the format: signify's 104 bytes take 140 base64 characters, minisign's 158
  // take 212. |blob| has room for the larger.
  if (decode_padded(line, n, blob, kSignifyLen))
    e = parse_signify(blob, key);
  else if (decode_padded(line, n, blob, kMinisignLen))
    e = parse_minisign(blob, key);
  wipe(blob, sizeof blob);
  return e;
}

Error read_sign_secret(const char *path, sign::SecretKey *key) {
  FileHead head;
  const Error e = read_key_text(path, kMaxSecretFile, &head, Code::kNotSecretKey);
  return e.ok() ? parse_sign_secret(reinterpret_cast<const char *>(head.data()), head.len, key) : e;
}

Error new_sign_key(sign::SecretKey *key) {
  Error e = random_bytes(key->keynum, kKeyNumLen);
  if (e.ok()) e = random_bytes(key->seed, kSeedLen);
  return e.ok() ? sign::ed25519_public(key->seed, key->pub) : e;
}

Error format_sign_secret(const sign::SecretKey &key, char *out, size_t *len) {
  // Bytes 4 to 7 stay zero from this initializer, which marks the key as unencrypted to
  // parse_signify.
  unsigned char blob[kSignifyLen] = {'E', 'd', 'B', 'K'};
  // No KDF rounds; the salt is random all the same, as signify -n makes it.
  if (!random_bytes(blob + 8, 16).ok()) std::memset(blob + 8, 0, 16);
  unsigned char *checksum = blob + 24, *keynum = blob + 32, *sk = blob + 40;
  std::memcpy(keynum, key.keynum, kKeyNumLen);
  std::memcpy(sk, key.seed, kSeedLen);
  std::memcpy(sk + kSeedLen, key.pub, kPublicLen);
  unsigned char sum[8];
  if (!signify_checksum(sk, sum)) {
    wipe(blob, sizeof blob);
    return fail(Code::kCipherFailed);
  }
  std::memcpy(checksum, sum, sizeof sum);
  // 36 bytes of comment, at most 140 of base64 and a newline make 177; the ending zero, not
  // counted in |*len|, still fits kSecretTextCap.
  size_t at = std::strlen(kSecretComment);
  std::memcpy(out, kSecretComment, at);
  at += base64_encode(blob, sizeof blob, out + at, true);
  out[at++] = '\n';
  out[at] = '\0';
  wipe(blob, sizeof blob);
  wipe(sum, sizeof sum);
  *len = at;
  return Error{};
}

sign::PublicKey public_of(const sign::SecretKey &key) {
  sign::PublicKey p;
  std::memcpy(p.keynum, key.keynum, kKeyNumLen);
  std::memcpy(p.pub, key.pub, kPublicLen);
  return p;
}

}  // namespace vexan
