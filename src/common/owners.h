// RAII owners for heap buffers and OpenSSL objects. Header-only, so the
// module needs no C++ runtime library. Never hold one of these across a Lua
// call that can raise: longjmp skips destructors.
#pragma once

#include "common/wipe.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace vexan {

// Deleter calls |Free| on the owned pointer: one template for every type that
// comes with a release function of its own.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T *p) const {
    Free(p);
  }
};

inline void free_heap(void *p) { std::free(p); }

template <typename T>
using HeapPtr = std::unique_ptr<T, Deleter<free_heap>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;

// A calloc'd buffer that is wiped before it is released: for anything that
// held key bytes or plaintext.
class SecretBuf {
 public:
  SecretBuf() = default;
  explicit SecretBuf(size_t len)
      : ptr_(static_cast<unsigned char *>(std::calloc(len ? len : 1, 1))), len_(ptr_ ? len : 0) {}
  SecretBuf(const SecretBuf &) = delete;
  SecretBuf &operator=(const SecretBuf &) = delete;
  SecretBuf &operator=(SecretBuf &&other) noexcept {
    wipe_and_free();
    ptr_ = other.ptr_;
    len_ = other.len_;
    other.ptr_ = nullptr;
    other.len_ = 0;
    return *this;
  }
  ~SecretBuf() { wipe_and_free(); }
  unsigned char *get() const { return ptr_; }
  // release hands the buffer over, unwiped, to a caller that frees it.
  unsigned char *release() {
    unsigned char *p = ptr_;
    ptr_ = nullptr;
    len_ = 0;
    return p;
  }
  size_t size() const { return len_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  void wipe_and_free() {
    if (ptr_) {
      wipe(ptr_, len_);
      std::free(ptr_);
    }
  }
  unsigned char *ptr_ = nullptr;
  size_t len_ = 0;
};

}  // namespace vexan
