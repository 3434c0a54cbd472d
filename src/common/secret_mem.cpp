#include "common/secret_mem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vexan {
namespace {

// Mappings of up to kKeptBytes are sized in powers of two pages and
// kept in kKept slots when given back; larger ones are exact and unmapped.
constexpr size_t kKeptBytes = 64 * 1024;
constexpr unsigned kNotKept = 0xfff;
constexpr int kKept = 4;

// A slot holds a kept mapping's page-aligned address with its order (log2
// of its pages) in the low bits, or 0.
uintptr_t kept[kKept];
size_t page_bytes;
// Set once a mapping could not be locked: from then on none is kept, so
// that a kept one never stands unlocked where a new one might be locked.
bool lock_refused;

size_t page_size() {
  size_t p = __atomic_load_n(&page_bytes, __ATOMIC_RELAXED);
  if (p == 0) {
    const long page = sysconf(_SC_PAGESIZE);
    p = page > 0 ? static_cast<size_t>(page) : 4096;
    __atomic_store_n(&page_bytes, p, __ATOMIC_RELAXED);
  }
  return p;
}

// The mapping that secret_alloc(|len|) makes: its bytes (0 when that does
// not fit) and its order (kNotKept for one that is not kept). Pages are a
// power of two bytes.
size_t mapping(size_t len, unsigned *order) {
  const size_t p = page_size();
  if (len == 0) len = 1;
  if (len > static_cast<size_t>(-1) - (p - 1)) return 0;
  const size_t bytes = (len + p - 1) & ~(p - 1);
  unsigned o = 0;
  while ((p << o) < bytes && (p << o) < kKeptBytes) ++o;
  if ((p << o) < bytes) {
    *order = kNotKept;
    return bytes;
  }
  *order = o;
  return p << o;
}

void *take_kept(unsigned order) {
  for (uintptr_t &slot : kept) {
    uintptr_t v = __atomic_load_n(&slot, __ATOMIC_RELAXED);
    if (v == 0 || (v & 0xfff) != order) continue;
    if (__atomic_compare_exchange_n(&slot, &v, 0, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return reinterpret_cast<void *>(v & ~uintptr_t{0xfff});
  }
  return nullptr;
}

bool keep(void *p, unsigned order) {
  if (__atomic_load_n(&lock_refused, __ATOMIC_RELAXED)) return false;
  const uintptr_t v = reinterpret_cast<uintptr_t>(p) | order;
  for (uintptr_t &slot : kept) {
    uintptr_t empty = 0;
    if (__atomic_compare_exchange_n(&slot, &empty, v, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) return true;
  }
  return false;
}

// Gives every kept mapping back to the system; true if there was one.
bool drop_kept() {
  bool any = false;
  for (uintptr_t &slot : kept) {
    const uintptr_t v = __atomic_exchange_n(&slot, 0, __ATOMIC_ACQUIRE);
    if (!v) continue;
    (void)munmap(reinterpret_cast<void *>(v & ~uintptr_t{0xfff}), (size_t{1} << (v & 0xfff)) * page_size());
    any = true;
  }
  return any;
}

}  // namespace

void *secret_alloc(size_t len) {
  unsigned order;
  const size_t n = mapping(len, &order);
  if (n == 0) return nullptr;
  if (order != kNotKept) {
    if (void *p = take_kept(order)) return p;
  }
  void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    if (!drop_kept()) return nullptr;
    p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
  }
#ifdef MADV_DONTDUMP
  (void)madvise(p, n, MADV_DONTDUMP);
#endif
#ifdef MADV_WIPEONFORK
  (void)madvise(p, n, MADV_WIPEONFORK);
#endif
  if (mlock(p, n) != 0 && (!drop_kept() || mlock(p, n) != 0)) {
    __atomic_store_n(&lock_refused, true, __ATOMIC_RELAXED);
    drop_kept();
  }
  return p;
}

void secret_unmap(void *p, size_t len) {
  if (!p) return;
  unsigned order;
  const size_t n = mapping(len, &order);
  // munmap unlocks the pages too.
  if (order == kNotKept || !keep(p, order)) (void)munmap(p, n);
}

}  // namespace vexan
