/*
 * Derives bytes with scrypt, using the computed memory need both to refuse bad parameters and to
 * set the limit given to OpenSSL.
 */
#include "cipher/scrypt.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace vexan {

uint64_t scrypt_memory(unsigned log2_n, unsigned r, unsigned p) {
  if (log2_n < 1 || log2_n > 40 || r == 0 || p == 0) return 0;
  // With r = 1 the largest log2_n let through is 15.
  if (log2_n >= 16 * uint64_t{r}) return 0;
  // For log2_n 18, r 8, p 1: 1024 * 262146 + 1024 = 268438528 bytes, just over 256 MiB.
  return 128 * uint64_t{r} * ((uint64_t{1} << log2_n) + 2) + 128 * uint64_t{r} * p;
}

Error scrypt(const unsigned char *pass, size_t pass_len, const unsigned char *salt, size_t salt_len,
             unsigned log2_n, unsigned r, unsigned p, unsigned char *out, size_t out_len) {
  const uint64_t mem = scrypt_memory(log2_n, r, p);
  if (mem == 0) return fail(Code::kUnsupported);
  // With a page to spare over the count.
  if (EVP_PBE_scrypt(reinterpret_cast<const char *>(pass), pass_len, salt, salt_len, uint64_t{1} << log2_n, r,
                     p, mem + 4096, out, out_len) == 1)
    return Error{};
  ERR_clear_error();
  return fail(Code::kNoMemory);
}

}  // namespace vexan
