#include "common/secret_mem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vexan {
namespace {

constexpr unsigned kNotKept = 0xfff;
constexpr int kKept = 4;

// Mappings given back are kept in a pool's slots. A slot holds a kept
// mapping's page-aligned address with its tag in the low bits, or 0. The
// secret pool's tags are orders (log2 of pages, mappings of a power of two
// pages up to 64 KiB, larger ones exact and never kept); the bulk pool's
// are exact page counts, so that a buffer of 1 MiB and a header costs one
// page more, not twice.
struct Pool {
  uintptr_t kept[kKept];
  bool pow2;
  bool lock;
  size_t kept_bytes;
};

Pool secret_pool{{}, true, true, 64 * 1024};
// Room for the file pipeline's slots of one run, kept for the next.
Pool bulk_pool{{}, false, false, (size_t{1} << 20) + 64 * 1024};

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

// The bytes a tag of |pool| stands for.
size_t tag_bytes(const Pool &pool, unsigned tag) {
  return pool.pow2 ? page_size() << tag : tag * page_size();
}

// The mapping that an allocation of |len| from |pool| makes: its bytes (0
// when that does not fit) and its tag (kNotKept for one that is not kept).
size_t mapping(const Pool &pool, size_t len, unsigned *order) {
  const size_t p = page_size();
  if (len == 0) len = 1;
  if (len > static_cast<size_t>(-1) - (p - 1)) return 0;
  const size_t bytes = (len + p - 1) & ~(p - 1);
  if (!pool.pow2) {
    *order = bytes <= pool.kept_bytes ? static_cast<unsigned>(bytes / p) : kNotKept;
    return bytes;
  }
  unsigned o = 0;
  while ((p << o) < bytes && (p << o) < pool.kept_bytes) ++o;
  if ((p << o) < bytes) {
    *order = kNotKept;
    return bytes;
  }
  *order = o;
  return p << o;
}

void *take_kept(Pool &pool, unsigned order) {
  for (uintptr_t &slot : pool.kept) {
    uintptr_t v = __atomic_load_n(&slot, __ATOMIC_RELAXED);
    if (v == 0 || (v & 0xfff) != order) continue;
    if (__atomic_compare_exchange_n(&slot, &v, 0, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return reinterpret_cast<void *>(v & ~uintptr_t{0xfff});
  }
  return nullptr;
}

bool keep(Pool &pool, void *p, unsigned order) {
  if (pool.lock && __atomic_load_n(&lock_refused, __ATOMIC_RELAXED)) return false;
  const uintptr_t v = reinterpret_cast<uintptr_t>(p) | order;
  for (uintptr_t &slot : pool.kept) {
    uintptr_t empty = 0;
    if (__atomic_compare_exchange_n(&slot, &empty, v, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) return true;
  }
  if (pool.lock) return false;
  // Bulk: the latest run's buffers take the place of another size's.
  for (uintptr_t &slot : pool.kept) {
    uintptr_t other = __atomic_load_n(&slot, __ATOMIC_RELAXED);
    if (other == 0 || (other & 0xfff) == order) continue;
    if (!__atomic_compare_exchange_n(&slot, &other, v, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) continue;
    (void)munmap(reinterpret_cast<void *>(other & ~uintptr_t{0xfff}), tag_bytes(pool, other & 0xfff));
    return true;
  }
  return false;
}

// Gives every mapping |pool| keeps back to the system; true if there was one.
bool drop_kept(Pool &pool) {
  bool any = false;
  for (uintptr_t &slot : pool.kept) {
    const uintptr_t v = __atomic_exchange_n(&slot, 0, __ATOMIC_ACQUIRE);
    if (!v) continue;
    (void)munmap(reinterpret_cast<void *>(v & ~uintptr_t{0xfff}), tag_bytes(pool, v & 0xfff));
    any = true;
  }
  return any;
}

// Either pool's kept mappings: a new mapping may need their room.
bool drop_all() {
  const bool secret = drop_kept(secret_pool);
  return drop_kept(bulk_pool) || secret;
}

void *pool_alloc(Pool &pool, size_t len) {
  unsigned order;
  const size_t n = mapping(pool, len, &order);
  if (n == 0) return nullptr;
  if (order != kNotKept) {
    if (void *p = take_kept(pool, order)) return p;
  }
  void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    if (!drop_all()) return nullptr;
    p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
  }
#ifdef MADV_DONTDUMP
  (void)madvise(p, n, MADV_DONTDUMP);
#endif
#ifdef MADV_WIPEONFORK
  (void)madvise(p, n, MADV_WIPEONFORK);
#endif
  if (pool.lock && mlock(p, n) != 0 && (!drop_kept(secret_pool) || mlock(p, n) != 0)) {
    __atomic_store_n(&lock_refused, true, __ATOMIC_RELAXED);
    drop_kept(secret_pool);
  }
  return p;
}

void pool_unmap(Pool &pool, void *p, size_t len) {
  if (!p) return;
  unsigned order;
  const size_t n = mapping(pool, len, &order);
  // munmap unlocks the pages too.
  if (order == kNotKept || !keep(pool, p, order)) (void)munmap(p, n);
}

}  // namespace

void *secret_alloc(size_t len) { return pool_alloc(secret_pool, len); }
void secret_unmap(void *p, size_t len) { pool_unmap(secret_pool, p, len); }
void *bulk_alloc(size_t len) { return pool_alloc(bulk_pool, len); }
void bulk_unmap(void *p, size_t len) { pool_unmap(bulk_pool, p, len); }

}  // namespace vexan
