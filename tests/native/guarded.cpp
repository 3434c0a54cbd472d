/*
 * Places the buffer at the tail of whole mapped pages, so unmapping needs the separately kept
 * mapping start.
 */
#include "guarded.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

Guarded::Guarded(size_t len) : len_(len) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t pages = (len + page - 1) / page;
  map_len_ = (pages + 1) * page;
  void *m = mmap(nullptr, map_len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) std::abort();
  map_ = static_cast<unsigned char *>(m);
  if (mprotect(map_ + pages * page, page, PROT_NONE) != 0) std::abort();
  // With 4096-byte pages, len 5000 starts at offset 3192 of two pages; len 0 points at the
  // inaccessible page itself.
  data_ = map_ + pages * page - len;
  std::memset(map_, 0xA5, pages * page);
}

Guarded::~Guarded() { munmap(map_, map_len_); }
