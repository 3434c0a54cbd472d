// RAII owners for heap buffers and OpenSSL objects. Header-only, so the
// module needs no C++ runtime library. Never hold one of these across a Lua
// call that can raise: longjmp skips destructors.
#pragma once

#include "common/secret_mem.h"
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

// A buffer that is wiped before it is released, from |Memory|.
template <typename Memory>
class WipedBuf {
 public:
  WipedBuf() = default;
  explicit WipedBuf(size_t len)
      : ptr_(static_cast<unsigned char *>(Memory::take(len))), len_(ptr_ ? len : 0) {}
  WipedBuf(const WipedBuf &) = delete;
  WipedBuf &operator=(const WipedBuf &) = delete;
  WipedBuf &operator=(WipedBuf &&other) noexcept {
    wipe_and_free();
    ptr_ = other.ptr_;
    len_ = other.len_;
    other.ptr_ = nullptr;
    other.len_ = 0;
    return *this;
  }
  ~WipedBuf() { wipe_and_free(); }
  unsigned char *get() const { return ptr_; }
  // release hands the buffer over, unwiped, to a caller that frees it.
  unsigned char *release() {
    static_assert(Memory::kFreedByCaller, "only a heap buffer can be handed over");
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
      Memory::give_back(ptr_, len_);
    }
  }
  unsigned char *ptr_ = nullptr;
  size_t len_ = 0;
};

// Pages kept out of core dumps and swap (secret_mem.h).
struct SecretPages {
  static constexpr bool kFreedByCaller = false;
  static void *take(size_t len) { return secret_alloc(len); }
  static void give_back(void *p, size_t len) { secret_unmap(p, len); }
};

// Pages for data in flight, out of core dumps but not locked (secret_mem.h).
struct BulkPages {
  static constexpr bool kFreedByCaller = false;
  static void *take(size_t len) { return bulk_alloc(len); }
  static void give_back(void *p, size_t len) { bulk_unmap(p, len); }
};

// calloc'd bytes, which a caller may free().
struct HeapBytes {
  static constexpr bool kFreedByCaller = true;
  static void *take(size_t len) { return std::calloc(len ? len : 1, 1); }
  static void give_back(void *p, size_t) { std::free(p); }
};

// For anything that holds key bytes or plaintext while the process works on it.
using SecretBuf = WipedBuf<SecretPages>;
// A file's chunks while they go through the pipeline.
using BulkBuf = WipedBuf<BulkPages>;
// A result handed over to a caller that frees it (readfile's), wiped when
// it is given up instead.
using HandedBuf = WipedBuf<HeapBytes>;

}  // namespace vexan
