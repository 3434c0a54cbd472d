// The module's string operation: a text to the uppercase hex digits of its
// AES-128-CBC ciphertext, and hex text back to the text, which ends at its
// first zero byte. The Lua aes_enc / aes_dec and the tool's encrypt and
// decrypt are this pair.
#pragma once

#include "cipher/aes.h"

#include <cstddef>

namespace vexan {

// aes_hex_encrypt_room and aes_hex_decrypt_room return the bytes of |out|
// that the calls below need for an input of at most |max| bytes.
constexpr size_t aes_hex_encrypt_room(size_t max) { return 2 * round_to_block(max) + 1; }
constexpr size_t aes_hex_decrypt_room(size_t max) { return max / 2 > kAesBlock ? max / 2 : kAesBlock; }

// aes_hex_encrypt writes the hex digits of the ciphertext of the plaintext
// at |plain|, which ends at its first zero byte or after |max| bytes, and a
// terminating zero, to |out|; their count to |*digits|. Returns false on
// failure (|key| null, no memory).
bool aes_hex_encrypt(const unsigned char *plain, size_t max, const unsigned char *key, char *out,
                     size_t *digits);

// aes_hex_decrypt deciphers the pairs of the hex text at |hex|, which ends at
// its first zero byte or after |max| characters, into |out|, as far as the
// tile that holds the first zero byte of plaintext. |*len| receives the
// length of the plaintext up to that byte, |*written| how many bytes of
// |out| may hold plaintext, failure included: the caller wipes them.
// Returns false on failure (|key| null, no memory).
bool aes_hex_decrypt(const char *hex, size_t max, const unsigned char *key, unsigned char *out, size_t *len,
                     size_t *written);

}  // namespace vexan
