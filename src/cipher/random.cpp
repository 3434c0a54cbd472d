/*
 * Fills a caller's buffer from RAND_bytes, turning any result but 1 into kCipherFailed.
 */
#include "cipher/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace vexan {

Error random_bytes(unsigned char *out, size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) == 1) return Error{};
  ERR_clear_error();
  return fail(Code::kCipherFailed);
}

}  // namespace vexan
