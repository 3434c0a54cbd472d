#include "common/wipe.h"

#include <openssl/crypto.h>

#include <cstring>

namespace vexan {

void wipe_any(void *p, size_t n) {
  if (n <= 256) {
    OPENSSL_cleanse(p, n);
    return;
  }
  std::memset(p, 0, n);
  // The empty asm, which the compiler must assume reads the buffer, keeps
  // the memset (BoringSSL's OPENSSL_cleanse is this).
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace vexan
