// Ed25519 (RFC 8032, pure) and the BLAKE2b-512 prehash, both through
// OpenSSL's EVP interface: no curve arithmetic of our own.
#pragma once

#include "common/error.h"

#include <openssl/evp.h>

#include <cstddef>

namespace vexan {
namespace sign {

constexpr size_t kSeedLen = 32;
constexpr size_t kPublicLen = 32;
constexpr size_t kSigLen = 64;
constexpr size_t kPrehashLen = 64;

// ed25519_public derives the public key of the 32-byte |seed|.
Error ed25519_public(const unsigned char *seed, unsigned char *pub);

// ed25519_sign writes to |sig| the 64-byte signature by |seed| of the |n|
// bytes at |msg|.
Error ed25519_sign(const unsigned char *seed, const unsigned char *msg, size_t n, unsigned char *sig);

// ed25519_verify checks that |sig| is a valid signature by |pub| of the |n|
// bytes at |msg|: kForged, its subject the source, when it is not (or
// cannot be checked).
Error ed25519_verify(const unsigned char *pub, const unsigned char *msg, size_t n, const unsigned char *sig);

// ed25519_small_order says whether the 32 bytes at |point| encode a point
// of small order (order 1, 2, 4 or 8), canonically or not: as a public key
// or a signature's R such a point lets one signature verify any message.
bool ed25519_small_order(const unsigned char *point);

// Prehash: BLAKE2b-512 fed piece by piece, for a file read in bounded memory.
class Prehash {
 public:
  Prehash();
  Prehash(const Prehash &) = delete;
  Prehash &operator=(const Prehash &) = delete;
  ~Prehash();
  bool ok() const { return ok_; }
  void update(const unsigned char *p, size_t n);
  // finish writes the 64-byte digest: kCipherFailed when any step failed.
  Error finish(unsigned char *digest);

 private:
  EVP_MD_CTX *ctx_;
  bool ok_;
};

// blake2b256 writes the 32-byte unkeyed BLAKE2b-256 digest of the |n|
// bytes at |p|, where the libcrypto loaded offers that output length (3.2
// and later); false where it does not (1.1.1, 3.0, 3.1).
bool blake2b256(const unsigned char *p, size_t n, unsigned char *digest);

}  // namespace sign
}  // namespace vexan
