/*
 * Takes a snapshot of open descriptors and allocated heap before and after a batch of repeated
 * calls, so that a leak shows as a difference.
 */
#include "hygiene.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>

Held held_now() {
  // Without mallinfo2 heap stays 0 in both snapshots, and the growth check passes for any positive
  // repeats.
  Held h{0, 0};
  if (DIR *d = opendir("/proc/self/fd")) {
    while (const dirent *e = readdir(d))
      if (e->d_name[0] != '.') ++h.descriptors;
    closedir(d);
    --h.descriptors;  // the listing's own
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  h.heap = mallinfo2().uordblks;
#endif
  return h;
}

void expect_no_leaks(const std::vector<HygieneCall> &calls, int repeats) {
  for (const HygieneCall &c : calls) {
    c.call();
    const Held before = held_now();
    for (int i = 0; i < repeats; ++i) c.call();
    const Held after = held_now();
    EXPECT_EQ(before.descriptors, after.descriptors) << c.name << ": descriptors left open";
    // The smallest block the allocator hands out is 16 bytes or more.
    EXPECT_LT(after.heap, before.heap + 16 * static_cast<size_t>(repeats)) << c.name << ": heap grew";
  }
}
