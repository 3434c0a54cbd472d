// Secret pages handed out again after they were given back: zeroed, still
// marked out of core dumps, wiped in a forked child, locked, and never held
// by two owners at once, whichever thread takes or gives them.
#include "common/secret_mem.h"
#include "common/wipe.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using vexan::secret_alloc;
using vexan::secret_unmap;

bool emulated() { return std::getenv("VEXAN_UNDER_EMULATION") != nullptr; }

// The VmFlags line of the mapping that holds |p|, from /proc/self/smaps.
std::string vm_flags(const void *p) {
  FILE *f = std::fopen("/proc/self/smaps", "r");
  if (!f) return "";
  const auto at = reinterpret_cast<uintptr_t>(p);
  char line[512];
  bool inside = false;
  std::string flags;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long lo, hi;
    if (std::sscanf(line, "%lx-%lx ", &lo, &hi) == 2 && std::strchr(line, '-') < std::strchr(line, ' ')) {
      inside = at >= lo && at < hi;
    } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
      flags = line + 8;
      break;
    }
  }
  std::fclose(f);
  return flags;
}

// Each flag of the line is followed by a space.
bool has_flag(const std::string &flags, const char *flag) {
  return (" " + flags).find(std::string(" ") + flag + " ") != std::string::npos;
}

bool all_zero(const unsigned char *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Whether a page this test maps and locks itself shows as locked: not
// under the sanitizers, whose mlock does nothing, nor where the allowance
// is too small for what the test takes. Asked of the machine, not guessed
// from the build.
bool can_lock() {
  struct rlimit r;
  if (getuid() != 0 && (getrlimit(RLIMIT_MEMLOCK, &r) != 0 || r.rlim_cur < (1u << 20))) return false;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void *p = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  const bool locked = mlock(p, page) == 0 && has_flag(vm_flags(p), "lo");
  munlock(p, page);
  munmap(p, page);
  return locked;
}

TEST(SecretMem, PagesGivenBackComeAgainZeroedAndMarked) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Sizes of one page, a part of one, several, and one that is never kept.
  for (size_t len : {size_t{100}, page, 3 * page + 1, 16 * page, 40 * page}) {
    for (int round = 0; round < 3; ++round) {
      auto *p = static_cast<unsigned char *>(secret_alloc(len));
      ASSERT_NE(p, nullptr) << len;
      ASSERT_TRUE(all_zero(p, len)) << len << " round " << round;
      if (!emulated()) {
        const std::string flags = vm_flags(p);
#ifdef MADV_DONTDUMP
        EXPECT_TRUE(has_flag(flags, "dd")) << len << ": " << flags;
#endif
#ifdef MADV_WIPEONFORK
        EXPECT_TRUE(has_flag(flags, "wf")) << len << ": " << flags;
#endif
        if (can_lock()) {
          EXPECT_TRUE(has_flag(flags, "lo")) << len << ": " << flags;
        }
      }
      std::memset(p, 0xa5, len);
      vexan::wipe(p, len);
      secret_unmap(p, len);
    }
  }
}

// Chunks in flight: marked like secrets but never locked (they would take
// the allowance the keys need), and the pages of a run kept for the next,
// so that a file call maps nothing once one has run.
TEST(SecretMem, BulkPagesComeAgainZeroedMarkedUnlockedAndKept) {
  const struct {
    size_t len;
    bool kept;
    const char *why;
  } cases[] = {
      {100, true, "a part of a page"},
      {(size_t{1} << 20) + 128, true, "a chunk and a header"},
      {size_t{4} << 20, false, "more than a chunk: given back to the system"},
  };
  for (const auto &c : cases) {
    void *before = nullptr;
    for (int round = 0; round < 3; ++round) {
      auto *p = static_cast<unsigned char *>(vexan::bulk_alloc(c.len));
      ASSERT_NE(p, nullptr) << c.why;
      ASSERT_TRUE(all_zero(p, c.len)) << c.why << ", round " << round;
      if (c.kept && round > 0) {
        EXPECT_EQ(p, before) << c.why << ": mapped again";
      }
      if (!emulated()) {
        const std::string flags = vm_flags(p);
#ifdef MADV_DONTDUMP
        EXPECT_TRUE(has_flag(flags, "dd")) << c.why << ": " << flags;
#endif
#ifdef MADV_WIPEONFORK
        EXPECT_TRUE(has_flag(flags, "wf")) << c.why << ": " << flags;
#endif
        EXPECT_FALSE(has_flag(flags, "lo")) << c.why << ": " << flags;
      }
      std::memset(p, 0xa5, c.len);
      vexan::wipe(p, c.len);
      vexan::bulk_unmap(p, c.len);
      // The kernel says whether the pages are still mapped: mincore
      // fails with ENOMEM on a range that is not.
      unsigned char resident;
      EXPECT_EQ(c.kept, mincore(p, 1, &resident) == 0) << c.why << ": kept for the next call";
      before = p;
    }
  }
}

TEST(SecretMem, AForkedChildFindsTheSecretPagesZeroed) {
#ifndef MADV_WIPEONFORK
  GTEST_SKIP() << "no MADV_WIPEONFORK here";
#else
  if (emulated()) GTEST_SKIP() << "the emulator forks its own way";
  auto *p = static_cast<unsigned char *>(secret_alloc(200));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0x5a, 200);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(all_zero(p, 200) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw the parent's secret";
  EXPECT_EQ(p[0], 0x5a);  // the parent's own stay
  vexan::wipe(p, 200);
  secret_unmap(p, 200);
#endif
}

// Each thread takes buffers of several sizes, fills each with its own mark,
// checks the mark is whole after the others' work, wipes and gives it back:
// a mapping held by two owners at once shows as a foreign byte.
struct Worker {
  unsigned char mark;
  bool ok = true;
};

void *churn(void *arg) {
  auto &w = *static_cast<Worker *>(arg);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t sizes[] = {64, page, 2 * page, 5 * page, 16 * page};
  for (int i = 0; i < 400 && w.ok; ++i) {
    const size_t len = sizes[(static_cast<size_t>(i) + w.mark) % 5];
    auto *held = static_cast<unsigned char *>(secret_alloc(len));
    auto *other = static_cast<unsigned char *>(secret_alloc(len));
    if (!held || !other || !all_zero(held, len) || !all_zero(other, len)) {
      w.ok = false;
      break;
    }
    std::memset(held, w.mark, len);
    std::memset(other, w.mark ^ 0xff, len);
    for (size_t j = 0; j < len; ++j)
      if (held[j] != w.mark || other[j] != static_cast<unsigned char>(w.mark ^ 0xff)) w.ok = false;
    vexan::wipe(held, len);
    vexan::wipe(other, len);
    secret_unmap(other, len);
    secret_unmap(held, len);
  }
  return nullptr;
}

TEST(SecretMem, ThreadsNeverShareAMapping) {
  constexpr int kThreads = 6;
  Worker workers[kThreads];
  pthread_t ids[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    workers[i].mark = static_cast<unsigned char>(0x11 * (i + 1));
    ASSERT_EQ(pthread_create(&ids[i], nullptr, churn, &workers[i]), 0);
  }
  for (pthread_t id : ids) pthread_join(id, nullptr);
  for (const Worker &w : workers) EXPECT_TRUE(w.ok) << "thread " << int(w.mark);
}

}  // namespace
