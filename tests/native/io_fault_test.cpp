// I/O failure at every call the file path makes. This program defines the
// system calls below itself, so vexan.so's calls to them land here first
// (the dynamic linker looks in the executable before libc); once armed,
// the k-th of them fails. For k = 1, 2, ... until a run makes fewer calls
// than k, each run must end with the right result or a failure, the
// destination old or new, the source intact and no temporary file left.
#include "testfiles.h"
#include "vexan.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>

namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_calls{0};
std::atomic<long> g_fail_at{0};
std::atomic<long> g_failed{0};

// True when this call is the one to fail.
bool strike() {
  if (!g_armed.load()) return false;
  if (++g_calls == g_fail_at.load()) {
    ++g_failed;
    return true;
  }
  return false;
}

// With 64-bit file offsets the C library's headers rename these two calls
// (and the definitions below with them); the next definition has that name.
#ifdef __USE_FILE_OFFSET64
constexpr char kPwrite[] = "pwrite64", kOpenat[] = "openat64";
#else
constexpr char kPwrite[] = "pwrite", kOpenat[] = "openat";
#endif

template <typename Fn>
Fn real(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void *buf, size_t n) {
  static auto next = real<ssize_t (*)(int, const void *, size_t)>("write");
  if (strike()) {
    errno = ENOSPC;
    return -1;
  }
  return next(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at) {
  static auto next = real<ssize_t (*)(int, const void *, size_t, off_t)>(kPwrite);
  if (strike()) {
    errno = EIO;
    return -1;
  }
  return next(fd, buf, n, at);
}

int fsync(int fd) {
  static auto next = real<int (*)(int)>("fsync");
  if (strike()) {
    errno = EIO;
    return -1;
  }
  return next(fd);
}

// A failed close still releases the descriptor, as Linux's does.
int close(int fd) {
  static auto next = real<int (*)(int)>("close");
  if (strike()) {
    next(fd);
    errno = EIO;
    return -1;
  }
  return next(fd);
}

int renameat(int olddir, const char *oldpath, int newdir, const char *newpath) {
  static auto next = real<int (*)(int, const char *, int, const char *)>("renameat");
  if (strike()) {
    errno = EIO;
    return -1;
  }
  return next(olddir, oldpath, newdir, newpath);
}

int openat(int dir, const char *path, int flags, ...) {
  static auto next = real<int (*)(int, const char *, int, ...)>(kOpenat);
  mode_t mode = 0;
  if (flags & O_CREAT) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if (strike()) {
    errno = EIO;
    return -1;
  }
  return next(dir, path, flags, mode);
}

int fchmod(int fd, mode_t mode) {
  static auto next = real<int (*)(int, mode_t)>("fchmod");
  if (strike()) {
    errno = EIO;
    return -1;
  }
  return next(fd, mode);
}

}  // extern "C"

namespace {

const char kKey[] = "io fault key 16b";

struct Case {
  const char *name;
  std::function<void(const TempDir &)> setup;  // the files before the call
  std::function<int(const TempDir &)> call;
  const char *dst;                             // the file the call replaces
  std::function<Bytes(const TempDir &)> want;  // the destination after a success
};

// Two sizes: one buffer in turns, and enough chunks for the overlapped
// stages, whose three threads share the count.
class IoFaults : public testing::TestWithParam<size_t> {};

TEST_P(IoFaults, EveryCallFailingLeavesOldOrNew) {
  const size_t n = GetParam();
  const Bytes plain = pattern(n), old = pattern(1000, 3);
  Bytes container;
  {
    TempDir d;
    put(d / "plain", plain);
    ASSERT_EQ(0, aes_enc_dec_file((d / "plain").c_str(), (d / "c").c_str(), 0, 1, kKey));
    container = get(d / "c");
  }
  const std::vector<Case> cases = {
      {"encrypt over an existing file", [&](const TempDir &d) { put(d / "dst", old); },
       [](const TempDir &d) {
         return aes_enc_dec_file((d / "plain").c_str(), (d / "dst").c_str(), 0, 1, kKey);
       },
       "dst", [&](const TempDir &) { return container; }},
      {"encrypt to a new file", [](const TempDir &) {},
       [](const TempDir &d) {
         return aes_enc_dec_file((d / "plain").c_str(), (d / "dst").c_str(), 0, 1, kKey);
       },
       "dst", [&](const TempDir &) { return container; }},
      {"encrypt in place", [](const TempDir &) {},
       [](const TempDir &d) {
         return aes_enc_dec_file((d / "plain").c_str(), (d / "plain").c_str(), 0, 1, kKey);
       },
       "plain", [&](const TempDir &) { return container; }},
      {"decrypt over an existing file",
       [&](const TempDir &d) { put(d / "dst", old), put(d / "c", container); },
       [](const TempDir &d) { return aes_enc_dec_file((d / "c").c_str(), (d / "dst").c_str(), 1, 1, kKey); },
       "dst", [&](const TempDir &) { return plain; }},
      {"writefile over an existing file", [&](const TempDir &d) { put(d / "dst", old); },
       [&](const TempDir &d) { return writefile((d / "dst").c_str(), plain.data(), static_cast<int>(n)); },
       "dst", [&](const TempDir &) { return plain; }},
  };
  for (const Case &c : cases) {
    bool completed = false;
    long k = 1;
    for (; !completed && k < 100000; ++k) {
      TempDir d;
      put(d / "plain", plain);
      c.setup(d);
      const bool existed = exists(d / c.dst);
      const Bytes before = existed ? get(d / c.dst) : Bytes();
      const std::vector<std::string> names = names_in(d.path());
      g_calls = 0;
      g_failed = 0;
      g_fail_at = k;
      testing::internal::CaptureStdout();
      g_armed = true;
      const int rc = c.call(d);
      g_armed = false;
      testing::internal::GetCapturedStdout();
      completed = g_failed == 0;
      const std::string where =
          std::string(c.name) + ", " + std::to_string(n) + " bytes, call " + std::to_string(k);
      if (rc == 0) {
        ASSERT_EQ(c.want(d), get(d / c.dst)) << where;
      } else {
        ASSERT_FALSE(completed) << where << ": failed with no fault";
        ASSERT_EQ(existed, exists(d / c.dst)) << where;
        if (existed) {
          ASSERT_EQ(before, get(d / c.dst)) << where;
        }
        ASSERT_EQ(names, names_in(d.path())) << where << ": a file was left behind";
      }
      if (std::string(c.dst) != "plain" || rc != 0) {
        ASSERT_EQ(plain, get(d / "plain")) << where;
      }
    }
    EXPECT_TRUE(completed) << c.name;
    std::printf("%s, %zu bytes: each of %ld calls failed in turn\n", c.name, n, k - 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, IoFaults, testing::Values(size_t{100}, size_t{5 * 256 * 1024 + 7}));

}  // namespace
