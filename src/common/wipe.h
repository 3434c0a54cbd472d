// The one way secrets are wiped: key bytes, plaintext, and every buffer
// that held either, before it is released or goes out of scope.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>

namespace vexan {

// wipe sets the |n| bytes at |p| to zero, in a way the compiler may not
// drop as dead stores. A few hundred bytes (keys, blocks) go through
// OPENSSL_cleanse, which beats a call to memset there; more (the plaintext
// of a long string) at memset speed, where OPENSSL_cleanse, a byte or a
// word at a time, costs more than copying them. A size known where wipe is
// called picks its way there; any other goes to wipe_any (wipe.cpp), which
// inlined would carry both ways into each caller.
void wipe_any(void *p, size_t n);
__attribute__((always_inline)) inline void wipe(void *p, size_t n) {
  if (__builtin_constant_p(n) && n <= 256)
    OPENSSL_cleanse(p, n);
  else
    wipe_any(p, n);
}

// Wiped<N> is N bytes for a secret held on the stack or in an object
// (a derived key, a block of plaintext): wiped when it goes out of scope,
// on every way out, so that no return path can forget it.
template <size_t N>
struct Wiped {
  Wiped() = default;
  Wiped(const Wiped &) = delete;
  Wiped &operator=(const Wiped &) = delete;
  ~Wiped() { wipe(bytes, N); }
  unsigned char bytes[N];
};

}  // namespace vexan
