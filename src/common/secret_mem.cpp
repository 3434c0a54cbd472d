#include "common/secret_mem.h"

#include <sys/mman.h>
#include <unistd.h>

namespace vexan {
namespace {

// |len| rounded up to whole pages; 0 when that does not fit.
size_t whole_pages(size_t len) {
  const long page = sysconf(_SC_PAGESIZE);
  const size_t p = page > 0 ? static_cast<size_t>(page) : 4096;
  if (len == 0) len = 1;
  return len > static_cast<size_t>(-1) - (p - 1) ? 0 : (len + p - 1) / p * p;
}

}  // namespace

void *secret_alloc(size_t len) {
  const size_t n = whole_pages(len);
  if (n == 0) return nullptr;
  void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_DONTDUMP
  (void)madvise(p, n, MADV_DONTDUMP);
#endif
  (void)mlock(p, n);
  return p;
}

void secret_unmap(void *p, size_t len) {
  // munmap unlocks the pages too.
  if (p) (void)munmap(p, whole_pages(len));
}

}  // namespace vexan
