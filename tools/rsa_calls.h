// The RSA core as the tool calls it: every call answers with an Error, so
// that the reason reaches the user. The one place that adapts the core's
// results.
#pragma once

#include "cipher/rsa.h"
#include "common/error.h"

#include <cstddef>

namespace vexan::tool {

// See rsa_gen_keys, rsa_encrypt_hex and rsa_decrypt_hex for the buffers.
Error generate_key_pair(char *n, char *e, char *d);
Error rsa_encrypt(const char *plain, size_t len, const char *n, const char *e, char *out);
Error rsa_decrypt(const char *cipher_hex, const char *n, const char *e, const char *d, unsigned char *out);

}  // namespace vexan::tool
