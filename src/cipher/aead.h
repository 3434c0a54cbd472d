// ChaCha20-Poly1305 (RFC 8439) through EVP, the implementation fetched
// once: one buffer sealed or opened under a key and a 12-byte nonce, its
// 16-byte tag after it.
#pragma once

#include "common/error.h"
#include "common/owners.h"

#include <cstddef>

namespace vexan {

constexpr size_t kAeadKeyLen = 32;
constexpr size_t kAeadNonceLen = 12;
constexpr size_t kAeadTagLen = 16;

// An AEAD context keyed once, for one direction, for many buffers.
class Aead {
 public:
  // begin keys it with the kAeadKeyLen bytes at |key|, to seal or to
  // open; the caller keeps (and wipes) its key.
  Error begin(const unsigned char *key, bool seal);
  // seal writes the |n| bytes at |in|, sealed, to |out|, the tag after
  // them (n + kAeadTagLen bytes).
  Error seal(const unsigned char (&nonce)[kAeadNonceLen], const unsigned char *in, size_t n,
             unsigned char *out);
  // open opens the |n| bytes at |in| (tag included) into |out| (n -
  // kAeadTagLen bytes): kForged, its subject the source, when they do not
  // authenticate under |nonce|.
  Error open(const unsigned char (&nonce)[kAeadNonceLen], const unsigned char *in, size_t n,
             unsigned char *out);

 private:
  CipherCtx ctx_;
};

// aead_seal / aead_open: the same for one buffer under a key of its own
// and the zero nonce (a key used once); a failed open leaves |out| wiped.
Error aead_seal(const unsigned char (&key)[kAeadKeyLen], const unsigned char *in, size_t n,
                unsigned char *out);
Error aead_open(const unsigned char (&key)[kAeadKeyLen], const unsigned char *in, size_t n,
                unsigned char *out);

}  // namespace vexan
