// RSA over hex-text key numbers: key generation, PKCS #1 v1.5 encryption
// under (n, e) and decryption under (n, e, d). Every call builds a fresh key
// object from its texts and releases it before returning, and leaves nothing
// in OpenSSL's error queue.
#pragma once

#include "common/error.h"

#include <cstddef>

namespace vexan {

// Capacity of each text rsa_gen_keys writes: 256 digits for 1024 bits and
// room to spare.
constexpr size_t kRsaGenTextCap = 264;

// rsa_modulus_bound returns an upper bound on the length in bytes of the
// number the hex text |n_hex| parses to (its leading digits, after one
// optional minus sign): the modulus length k of any key made from it.
size_t rsa_modulus_bound(const char *n_hex);

// rsa_gen_keys generates a 1024-bit key with public exponent 65537 and writes
// n, e and d as uppercase hex texts, each zero-terminated, to buffers of
// kRsaGenTextCap bytes. Fails with kNoMemory or kKeyRefused (generation
// failed).
Error rsa_gen_keys(char *n, char *e, char *d);

// rsa_encrypt_hex encrypts the |len| bytes at |plain| under (n, e) with
// PKCS #1 v1.5 padding and writes the ciphertext as 2k uppercase hex digits
// and a terminating zero to |out|, which holds 2 * rsa_modulus_bound(n) + 1
// bytes. Fails with kKeyRefused for a key that would not hide the message
// (an exponent that is not odd and at least 3, an even modulus, a modulus
// shorter than the 11 bytes of padding, a negative number) or that OpenSSL
// refuses, kTooLongForKey for a plaintext longer than k - 11 bytes, and
// kNoMemory.
Error rsa_encrypt_hex(const char *plain, size_t len, const char *n_hex, const char *e_hex, char *out);

// rsa_decrypt_hex decodes |cipher_hex|, decrypts its first k bytes under
// (n, e, d) and writes the plaintext, cut at its first zero byte, and a
// terminating zero to |out|, which holds rsa_modulus_bound(n) + 1 bytes.
// Fails with kShortCiphertext when the text decodes to fewer than k bytes,
// kBadPadding when the result is not valid PKCS #1 v1.5 padding (on every
// OpenSSL version: no synthetic plaintext is ever returned), kKeyRefused and
// kNoMemory.
Error rsa_decrypt_hex(const char *cipher_hex, const char *n_hex, const char *e_hex, const char *d_hex,
                      unsigned char *out);

}  // namespace vexan
