// HMAC-SHA-256 (RFC 2104) of a run of byte strings, written over the
// digest (which OpenSSL 1.1.1 and 3.x both offer undeprecated), SHA-256
// fetched once, so that no piece needs copying into one buffer.
#pragma once

#include "common/error.h"

#include <openssl/evp.h>

#include <cstddef>
#include <initializer_list>

namespace vexan {

constexpr size_t kHmacLen = 32;
// The longest key taken: one block of the digest.
constexpr size_t kHmacMaxKey = 64;

// A byte string, one of the pieces an HMAC covers.
struct Piece {
  const unsigned char *bytes;
  size_t len;
};

// hmac_sha256 writes to |out| the HMAC under the |key_len| bytes at |key|
// (at most kHmacMaxKey) of the concatenation of the |count| |pieces|, over
// the digest context |md| (reused between calls; null is a failure):
// kCipherFailed when OpenSSL fails.
Error hmac_sha256(EVP_MD_CTX *md, const unsigned char *key, size_t key_len, const Piece *pieces, size_t count,
                  unsigned char (&out)[kHmacLen]);
inline Error hmac_sha256(EVP_MD_CTX *md, const unsigned char *key, size_t key_len,
                         std::initializer_list<Piece> pieces, unsigned char (&out)[kHmacLen]) {
  return hmac_sha256(md, key, key_len, pieces.begin(), pieces.size(), out);
}

}  // namespace vexan
