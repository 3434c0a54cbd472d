// HKDF-SHA-256 (RFC 5869) for one block of output, over hmac_sha256.
#pragma once

#include "cipher/hmac.h"
#include "common/error.h"

#include <openssl/evp.h>

#include <cstddef>
#include <initializer_list>

namespace vexan {

// hkdf_extract writes to |prk| the pseudorandom key of the |ikm_len| bytes
// at |ikm| under |salt| (at most kHmacMaxKey bytes; none is HKDF's
// default, a block of zeros), over the digest context |md|.
Error hkdf_extract(EVP_MD_CTX *md, const unsigned char *salt, size_t salt_len, const unsigned char *ikm,
                   size_t ikm_len, unsigned char (&prk)[kHmacLen]);
// hkdf_expand writes to |out| the first 32 bytes expanded from |prk| for
// the concatenation of |info| (at most three pieces). Both fail with
// kCipherFailed when OpenSSL does.
Error hkdf_expand(EVP_MD_CTX *md, const unsigned char (&prk)[kHmacLen], std::initializer_list<Piece> info,
                  unsigned char (&out)[kHmacLen]);

// hkdf_sha256: both steps for a text |info|, with a digest context of its
// own.
Error hkdf_sha256(const unsigned char *ikm, size_t ikm_len, const unsigned char *salt, size_t salt_len,
                  const char *info, unsigned char (&out)[kHmacLen]);

}  // namespace vexan
