/* What the cross compiler's libgcc_eh.a and libstdc++.a, built for glibc
 * 2.36, call in the C library and uClibc-ng 1.0.35 lacks. Linked into C++
 * test programs and tools only: the module needs none of it. */
#define _GNU_SOURCE
#include <errno.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

/* libstdc++ skips atomic reference counts while this is nonzero; zero
 * (always take the atomic path) is right whether or not threads exist. */
char __libc_single_threaded = 0;

/* std::random_device's sources. */
int getentropy(void *buf, size_t n) {
  unsigned char *p = buf;
  if (n > 256) {
    errno = EIO;
    return -1;
  }
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += got;
    n -= (size_t)got;
  }
  return 0;
}

uint32_t arc4random(void) {
  uint32_t v;
  if (getentropy(&v, sizeof v) != 0) abort();
  return v;
}

/* std::thread::hardware_concurrency. */
int get_nprocs(void) {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? (int)n : 1;
}

/* The unwinder calls this to find the object (and its PT_GNU_EH_FRAME
 * segment) that holds a code address; this does the same over
 * dl_iterate_phdr. The structure is glibc's layout for MIPS (no eh_dbase,
 * no eh_count). */

struct dl_find_object {
  unsigned long long dlfo_flags;
  void *dlfo_map_start;
  void *dlfo_map_end;
  struct link_map *dlfo_link_map;
  void *dlfo_eh_frame;
  unsigned long long __dlfo_reserved[7];
};

typedef ElfW(Addr) addr_t;

struct search {
  addr_t pc;
  struct dl_find_object *result;
};

static int visit(struct dl_phdr_info *info, size_t size, void *data) {
  struct search *s = data;
  addr_t start = (addr_t)-1, end = 0;
  void *eh_frame = NULL;
  int hit = 0;
  ElfW(Half) i;
  (void)size;
  for (i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
    addr_t lo = info->dlpi_addr + ph->p_vaddr;
    if (ph->p_type == PT_LOAD) {
      if (lo < start) start = lo;
      if (lo + ph->p_memsz > end) end = lo + ph->p_memsz;
      if (s->pc >= lo && s->pc < lo + ph->p_memsz) hit = 1;
    } else if (ph->p_type == PT_GNU_EH_FRAME) {
      eh_frame = (void *)lo;
    }
  }
  if (!hit) return 0;
  memset(s->result, 0, sizeof *s->result);
  s->result->dlfo_map_start = (void *)start;
  s->result->dlfo_map_end = (void *)end;
  s->result->dlfo_eh_frame = eh_frame;
  return 1;
}

int _dl_find_object(void *pc, struct dl_find_object *result) {
  struct search s;
  s.pc = (addr_t)pc;
  s.result = result;
  return dl_iterate_phdr(visit, &s) ? 0 : -1;
}
