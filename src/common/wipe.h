// The one way secrets are wiped: key bytes, plaintext, and every buffer
// that held either, before it is released or goes out of scope.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstring>

namespace vexan {

// wipe sets the |n| bytes at |p| to zero, in a way the compiler may not
// drop as dead stores. A few hundred bytes (keys, blocks) go through
// OPENSSL_cleanse, which beats a call to memset there; more (the plaintext
// of a long string) at memset speed, where OPENSSL_cleanse, a byte or a
// word at a time, costs more than copying them. The empty asm, which the
// compiler must assume reads the buffer, keeps the memset (BoringSSL's
// OPENSSL_cleanse is this).
inline void wipe(void *p, size_t n) {
  if (n <= 256) {
    OPENSSL_cleanse(p, n);
    return;
  }
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace vexan
