#include "tools/rsa_calls.h"

#include <cstring>

namespace vexan::tool {

// The core answers true or false; the likeliest reason is told from the
// lengths involved.
Error generate_key_pair(char *n, char *e, char *d) {
  return rsa_gen_keys(n, e, d) ? Error{} : fail(Code::kCipherFailed);
}

Error rsa_encrypt(const char *plain, size_t len, const char *n, const char *e, char *out) {
  if (rsa_encrypt_hex(plain, len, n, e, out)) return Error{};
  return fail(len + 11 > rsa_modulus_bound(n) ? Code::kTooLongForKey : Code::kKeyRefused);
}

Error rsa_decrypt(const char *cipher_hex, const char *n, const char *e, const char *d, unsigned char *out) {
  if (rsa_decrypt_hex(cipher_hex, n, e, d, out)) return Error{};
  return fail(std::strlen(cipher_hex) / 2 < rsa_modulus_bound(n) ? Code::kShortCiphertext
                                                                 : Code::kBadPadding);
}

}  // namespace vexan::tool
