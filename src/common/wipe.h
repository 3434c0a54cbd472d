// The one way secrets are wiped: key bytes, plaintext, and every buffer
// that held either, before it is released or goes out of scope.
#pragma once

#include <cstddef>
#include <cstring>

namespace vexan {

// wipe sets the |n| bytes at |p| to zero. At memset speed: OPENSSL_cleanse
// stores a byte or a word at a time, which for the plaintext of a large
// string costs more than copying it. The empty asm, which the compiler must
// assume reads the buffer, keeps the stores from being dropped as dead
// (BoringSSL's OPENSSL_cleanse is this).
inline void wipe(void *p, size_t n) {
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace vexan
