/*
 * Runs two digest rounds over the caller's one context: a key block and the pieces first, then a
 * second key block and the first round's digest. The pieces are streamed in order, so where one
 * ends and the next begins leaves no mark on the result. The SHA-256 handle is shared by all calls
 * and set once under pthread_once.
 */
#include "cipher/hmac.h"

#include "common/wipe.h"

#include <openssl/err.h>
#include <pthread.h>

#include <cstring>

namespace vexan {
namespace {

// OpenSSL 3 looks implementations up on every implicit use: fetch it once.
pthread_once_t g_once = PTHREAD_ONCE_INIT;
const EVP_MD *g_sha256 = nullptr;

void fetch() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  g_sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  ERR_clear_error();
#endif
  // Also the fallback when the fetch fails, whose queued errors were just cleared.
  if (!g_sha256) g_sha256 = EVP_sha256();
}

const EVP_MD *sha256() {
  pthread_once(&g_once, fetch);
  return g_sha256;
}

}  // namespace

Error hmac_sha256(EVP_MD_CTX *md, const unsigned char *key, size_t key_len, const Piece *pieces, size_t count,
                  unsigned char (&out)[kHmacLen]) {
  Wiped<kHmacMaxKey> pad;
  Wiped<kHmacLen> inner;
  bool ok = md != nullptr && key_len <= kHmacMaxKey;
  for (int round = 0; ok && round < 2; ++round) {
    std::memset(pad.bytes, round == 0 ? 0x36 : 0x5c, sizeof pad.bytes);
    // Bytes past key_len keep the bare 0x36 or 0x5c, the same as padding the key with zeros to 64
    // bytes.
    for (size_t i = 0; i < key_len; ++i) pad.bytes[i] ^= key[i];
    ok = EVP_DigestInit_ex(md, sha256(), nullptr) && EVP_DigestUpdate(md, pad.bytes, sizeof pad.bytes);
    if (round == 0) {
      for (size_t i = 0; i < count; ++i)
        ok = ok && (pieces[i].len == 0 || EVP_DigestUpdate(md, pieces[i].bytes, pieces[i].len));
      ok = ok && EVP_DigestFinal_ex(md, inner.bytes, nullptr);
    } else {
      ok =
          ok && EVP_DigestUpdate(md, inner.bytes, sizeof inner.bytes) && EVP_DigestFinal_ex(md, out, nullptr);
    }
  }
  if (ok) return Error{};
  ERR_clear_error();
  return fail(Code::kCipherFailed);
}

}  // namespace vexan
