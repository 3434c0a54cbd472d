// AES-128-CBC under the module's fixed initialisation vector, zero fill and
// no padding block. The exported aes_enc/aes_dec and the file container are
// built on these.
#pragma once

#include "common/owners.h"

#include <cstddef>

namespace vexan {

constexpr size_t kAesBlock = 16;
constexpr size_t kAesKeyLen = 16;

// round_to_block rounds up to whole 16-byte blocks; 0 stays 0.
constexpr size_t round_to_block(size_t n) { return (n + kAesBlock - 1) / kAesBlock * kAesBlock; }

// fit_aes_key copies the first 16 of the |len| bytes at |bytes| to |out|,
// completed with zero bytes when there are fewer. The caller wipes |out|.
void fit_aes_key(const void *bytes, size_t len, unsigned char (&out)[kAesKeyLen]);

// aes_cbc_begin returns a context keyed with the 16 bytes at |key| and the
// fixed initialisation vector, ready to encrypt or decrypt a chain of blocks;
// null when |key| is null or on memory failure.
CipherCtx aes_cbc_begin(const unsigned char *key, bool encrypt);

// aes_cbc_blocks runs |n| bytes (a multiple of 16) through the chain, from
// |in| to |out| (which may be equal). Returns false on failure.
bool aes_cbc_blocks(EVP_CIPHER_CTX *ctx, const unsigned char *in, size_t n, unsigned char *out);

// aes_cbc_span runs |n| bytes from |in| to |out| (which may be equal) through
// the chain: the whole blocks, then, when n is not a multiple of 16, a last
// block completed with zero bytes, of which all 16 bytes are written when
// |whole_tail| (encryption) or only the n % 16 that exist (decryption).
// Returns false on failure.
bool aes_cbc_span(EVP_CIPHER_CTX *ctx, const unsigned char *in, size_t n, unsigned char *out,
                  bool whole_tail);

// aes_cbc_encrypt writes round_to_block(n) bytes of ciphertext of the n bytes
// at |in| to |out|; aes_cbc_decrypt writes max(n, 16) bytes of plaintext of
// the n bytes at |in| (completed with zeros to at least one whole block).
// Both return false, writing nothing, when |key| is null or on memory failure.
bool aes_cbc_encrypt(const unsigned char *in, size_t n, unsigned char *out, const unsigned char *key);
bool aes_cbc_decrypt(const unsigned char *in, size_t n, unsigned char *out, const unsigned char *key);

}  // namespace vexan
