// What a file call guarantees about its destination, whatever the world
// does to it: the destination is the old file or the whole new one (or, in
// place, what the model says), the source is intact and no temporary file
// is left, when any system call fails with any errno, when writes are cut
// short, when the file system is full, when the process is killed, when a
// hostile user swaps the name, when link(2) does not exist.
//
// This program defines the system calls of the file path itself, so the
// core's calls to them land here first; once armed, the k-th of them fails
// (the sanitizers define the same calls, so their builds leave that out).
#include "cipher/aes.h"
#include "container/container.h"
#include "hygiene.h"
#include "io/destination.h"
#include "io/destination_steps.h"
#include "io/stream.h"
#include "io/whole_file.h"
#include "sealed/sealed.h"
#include "testfiles.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Names = std::vector<std::string>;
const unsigned char kKey[16] = {'d', 'e', 's', 't', ' ', 'k', 'e', 'y',
                                ' ', '1', '6', ' ', 'b', 'y', 't', 'e'};

FILE *diag_sink() {
  static FILE *sink = std::fopen("/dev/null", "w");
  return sink;
}

int crypt(const std::string &src, const std::string &dst, vexan::Direction d) {
  return vexan::crypt_file(src.c_str(), dst.c_str(), d, kKey, diag_sink(), nullptr).ok() ? 0 : -1;
}
int encrypt(const std::string &src, const std::string &dst) {
  return crypt(src, dst, vexan::Direction::kEncrypt);
}
int decrypt(const std::string &src, const std::string &dst) {
  return crypt(src, dst, vexan::Direction::kDecrypt);
}

// keygen's way: a new file only, never replacing anything.
int write_new(const std::string &path, const Bytes &data) {
  vexan::Destination dst;
  vexan::Error e = dst.open(path.c_str(), nullptr, vexan::OnExisting::kRefuse);
  if (e.ok()) e = dst.write(data.data(), data.size());
  if (e.ok()) e = dst.commit();
  return e.ok() ? 0 : -1;
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

Bytes container_of(const Bytes &plain) {
  TempDir d;
  put(d / "plain", plain);
  EXPECT_EQ(0, encrypt(d / "plain", d / "c"));
  return get(d / "c");
}

}  // namespace

#ifdef VEXAN_INTERPOSE

namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_calls{0};
std::atomic<long> g_fail_at{0};
std::atomic<long> g_failed{0};
std::atomic<int> g_errno{EIO};
std::atomic<bool> g_short_writes{false};  // each write takes half of what it is given
std::atomic<bool> g_zero_write{false};    // the failing call is a write that takes nothing
std::atomic<bool> g_no_hard_links{false};
std::atomic<bool> g_fat{false};             // fstatfs says FAT
std::atomic<bool> g_unlink_refused{false};  // unlinkat fails with EPERM
std::string g_grow_path;                    // appended to at the first read, once
std::atomic<bool> g_grow_pending{false};
// One file watched: the bytes read from it, and at its |g_flip_at|-th
// read (0: none) the byte at |g_flip_offset| changed before it is read.
std::atomic<bool> g_watching{false};
struct stat g_watched;
std::string g_watched_path;
std::atomic<long> g_watched_reads{0}, g_watched_bytes{0}, g_flip_at{0};
off_t g_flip_offset = 0;
// A file another user made under the name the next temporary takes, just
// before it is opened: the name it was planted at.
std::atomic<bool> g_plant_temporary{false};
std::string g_planted;

struct Call {
  std::string call;
  int fd;  // the descriptor used, or returned by an open
  std::string name;
};
std::mutex g_log_mu;
std::vector<Call> g_log;

void log_call(const char *call, int fd, const char *name = "") {
  if (!g_armed.load()) return;
  std::lock_guard<std::mutex> lock(g_log_mu);
  g_log.push_back(Call{call, fd, name ? name : ""});
}

// Arms the interposer while it lives: the |fail_at|-th call from then on
// fails with |err| (none when 0), counted from the start. Disarms it when
// it goes, whatever way the scope is left.
class Armed {
 public:
  explicit Armed(long fail_at = 0, int err = EIO) {
    g_calls = 0;
    g_failed = 0;
    g_fail_at = fail_at;
    g_errno = err;
    g_armed = true;
  }
  Armed(const Armed &) = delete;
  Armed &operator=(const Armed &) = delete;
  ~Armed() { g_armed = false; }
};

// True when this call is the one to fail; errno is then set.
bool strike() {
  if (!g_armed.load()) return false;
  if (++g_calls == g_fail_at.load()) {
    ++g_failed;
    errno = g_errno.load();
    return true;
  }
  return false;
}

// With 64-bit file offsets the C library's headers rename these calls (and
// the definitions below with them); the next definition has that name.
#ifdef __USE_FILE_OFFSET64
#define NEXT64(name) #name "64"
#else
#define NEXT64(name) #name
#endif

template <typename Fn>
Fn real(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Whether an open with |flags| passes a mode. uClibc has no O_TMPFILE.
bool takes_mode(int flags) {
#ifdef O_TMPFILE
  if ((flags & O_TMPFILE) == O_TMPFILE) return true;
#endif
  return flags & O_CREAT;
}

mode_t mode_arg(int flags, va_list ap) {
  return takes_mode(flags) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void *buf, size_t n) {
  static auto next = real<ssize_t (*)(int, void *, size_t)>("read");
  struct stat st;
  if (g_watching.load() && fstat(fd, &st) == 0 && st.st_dev == g_watched.st_dev &&
      st.st_ino == g_watched.st_ino) {
    if (++g_watched_reads == g_flip_at.load()) {
      static auto next_open = real<int (*)(const char *, int, ...)>(NEXT64(open));
      static auto next_pread = real<ssize_t (*)(int, void *, size_t, off_t)>(NEXT64(pread));
      static auto next_pwrite = real<ssize_t (*)(int, const void *, size_t, off_t)>(NEXT64(pwrite));
      static auto next_close = real<int (*)(int)>("close");
      const int flip = next_open(g_watched_path.c_str(), O_RDWR);
      unsigned char byte = 0;
      if (next_pread(flip, &byte, 1, g_flip_offset) == 1) {
        byte ^= 0x20;
        (void)!next_pwrite(flip, &byte, 1, g_flip_offset);
      }
      next_close(flip);
    }
    const ssize_t got = next(fd, buf, n);
    if (got > 0) g_watched_bytes += got;
    return got;
  }
  if (g_armed.load() && g_grow_pending.exchange(false)) {
    static auto next_open = real<int (*)(const char *, int, ...)>(NEXT64(open));
    static auto next_write = real<ssize_t (*)(int, const void *, size_t)>("write");
    static auto next_close = real<int (*)(int)>("close");
    const int grow = next_open(g_grow_path.c_str(), O_WRONLY | O_APPEND);
    (void)!next_write(grow, "grown", 5);
    next_close(grow);
  }
  if (strike()) return -1;
  return next(fd, buf, n);
}

ssize_t write(int fd, const void *buf, size_t n) {
  static auto next = real<ssize_t (*)(int, const void *, size_t)>("write");
  if (strike()) {
    if (!g_zero_write.load()) return -1;
    return 0;
  }
  log_call("write", fd);
  return next(fd, buf, g_short_writes.load() && n > 1 ? n / 2 : n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at) {
  static auto next = real<ssize_t (*)(int, const void *, size_t, off_t)>(NEXT64(pwrite));
  if (strike()) {
    if (!g_zero_write.load()) return -1;
    return 0;
  }
  return next(fd, buf, g_short_writes.load() && n > 1 ? n / 2 : n, at);
}

ssize_t pread(int fd, void *buf, size_t n, off_t at) {
  static auto next = real<ssize_t (*)(int, void *, size_t, off_t)>(NEXT64(pread));
  if (strike()) return -1;
  return next(fd, buf, n, at);
}

int fstatfs(int fd, struct statfs *buf) {
  static auto next = real<int (*)(int, struct statfs *)>(NEXT64(fstatfs));
  const int rc = next(fd, buf);
  if (rc == 0 && g_fat.load()) buf->f_type = 0x4d44;
  return rc;
}

int fsync(int fd) {
  static auto next = real<int (*)(int)>("fsync");
  log_call("fsync", fd);
  if (strike()) return -1;
  return next(fd);
}

// A failed close still releases the descriptor, as Linux's does.
int close(int fd) {
  static auto next = real<int (*)(int)>("close");
  if (strike()) {
    const int err = errno;
    next(fd);
    errno = err;
    return -1;
  }
  return next(fd);
}

int open(const char *path, int flags, ...) {
  static auto next = real<int (*)(const char *, int, ...)>(NEXT64(open));
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (strike()) return -1;
  const int fd = next(path, flags, mode);
  log_call("open", fd, path);
  return fd;
}

int openat(int dir, const char *path, int flags, ...) {
  static auto next = real<int (*)(int, const char *, int, ...)>(NEXT64(openat));
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if ((flags & O_CREAT) && std::strncmp(path, ".vexan-", 7) == 0 && g_plant_temporary.exchange(false)) {
    static auto next_write = real<ssize_t (*)(int, const void *, size_t)>("write");
    static auto next_close = real<int (*)(int)>("close");
    const int planted = next(dir, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (planted >= 0) {
      (void)!next_write(planted, "planted", 7);
      next_close(planted);
      g_planted = path;
    }
  }
  if (strike()) return -1;
  const int fd = next(dir, path, flags, mode);
  log_call("openat", fd, path);
  return fd;
}

int fstat(int fd, struct stat *st) {
  static auto next = real<int (*)(int, struct stat *)>(NEXT64(fstat));
  if (strike()) return -1;
  return next(fd, st);
}

int fstatat(int dir, const char *path, struct stat *st, int flags) {
  static auto next = real<int (*)(int, const char *, struct stat *, int)>(NEXT64(fstatat));
  if (strike()) return -1;
  return next(dir, path, st, flags);
}

int ftruncate(int fd, off_t len) {
  static auto next = real<int (*)(int, off_t)>(NEXT64(ftruncate));
  if (strike()) return -1;
  return next(fd, len);
}

int fchmod(int fd, mode_t mode) {
  static auto next = real<int (*)(int, mode_t)>("fchmod");
  if (strike()) return -1;
  return next(fd, mode);
}

int fchown(int fd, uid_t uid, gid_t gid) {
  static auto next = real<int (*)(int, uid_t, gid_t)>("fchown");
  if (strike()) return -1;
  return next(fd, uid, gid);
}

int renameat(int olddir, const char *oldpath, int newdir, const char *newpath) {
  static auto next = real<int (*)(int, const char *, int, const char *)>("renameat");
  log_call("renameat", newdir, newpath);
  if (strike()) return -1;
  return next(olddir, oldpath, newdir, newpath);
}

int linkat(int olddir, const char *oldpath, int newdir, const char *newpath, int flags) {
  static auto next = real<int (*)(int, const char *, int, const char *, int)>("linkat");
  log_call("linkat", newdir, newpath);
  if (g_no_hard_links.load()) {
    errno = EPERM;
    return -1;
  }
  if (strike()) return -1;
  return next(olddir, oldpath, newdir, newpath, flags);
}

int unlinkat(int dir, const char *path, int flags) {
  static auto next = real<int (*)(int, const char *, int)>("unlinkat");
  if (g_unlink_refused.load()) {
    errno = EPERM;
    return -1;
  }
  return next(dir, path, flags);
}

ssize_t readlinkat(int dir, const char *path, char *buf, size_t n) {
  static auto next = real<ssize_t (*)(int, const char *, char *, size_t)>("readlinkat");
  if (strike()) return -1;
  return next(dir, path, buf, n);
}

}  // extern "C"

namespace {

struct Case {
  const char *name;
  std::function<void(const TempDir &)> setup;  // the files before the call
  std::function<int(const TempDir &)> call;
  const char *dst;                             // the file the call writes
  std::function<Bytes(const TempDir &)> want;  // the destination after a success
  mode_t new_mode;                             // a new destination's mode (an old one keeps its own)
};

mode_t usual_mode() {
  const mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}

// Removes every file a run made, keeping the directory: far cheaper than a
// new directory for each of thousands of runs.
void clear(const TempDir &d) {
  for (const std::string &name : names_in(d.path())) unlink((d / name).c_str());
}

const int kErrnos[] = {EIO, ENOSPC, EDQUOT, EPERM, EACCES, EINTR, EBUSY, EXDEV, EROFS};

std::vector<Case> cases_for(const Bytes &plain, const Bytes &container, const Bytes &old) {
  return {
      {"encrypt over an existing file",
       [&](const TempDir &d) { put(d / "dst", old), chmod((d / "dst").c_str(), 0640); },
       [](const TempDir &d) { return encrypt(d / "plain", d / "dst"); }, "dst",
       [&](const TempDir &) { return container; }, usual_mode()},
      // Whatever fails on the way, the link is never replaced itself.
      {"encrypt through a symbolic link",
       [&](const TempDir &d) { put(d / "dst", old), symlink("dst", (d / "link").c_str()); },
       [](const TempDir &d) { return encrypt(d / "plain", d / "link"); }, "dst",
       [&](const TempDir &) { return container; }, usual_mode()},
      {"encrypt to a new file", [](const TempDir &) {},
       [](const TempDir &d) { return encrypt(d / "plain", d / "dst"); }, "dst",
       [&](const TempDir &) { return container; }, usual_mode()},
      {"encrypt onto itself", [](const TempDir &) {},
       [](const TempDir &d) { return encrypt(d / "plain", d / "plain"); }, "plain",
       [&](const TempDir &) { return container; }, usual_mode()},
      {"decrypt over an existing file",
       [&](const TempDir &d) { put(d / "dst", old), put(d / "c", container); },
       [](const TempDir &d) { return decrypt(d / "c", d / "dst"); }, "dst",
       [&](const TempDir &) { return plain; }, usual_mode()},
      {"write_file over an existing file", [&](const TempDir &d) { put(d / "dst", old); },
       [&](const TempDir &d) {
         return vexan::write_file((d / "dst").c_str(), plain.data(), static_cast<int>(plain.size()));
       },
       "dst", [&](const TempDir &) { return plain; }, usual_mode()},
      {"a new file that replaces nothing", [](const TempDir &) {},
       [&](const TempDir &d) { return write_new(d / "dst", plain); }, "dst",
       [&](const TempDir &) { return plain; }, 0600},
  };
}

// Runs |c| with the k-th call failing with |err|, for k = 1, 2, ... until
// a run makes fewer calls than k; returns the number of calls.
long fail_each_call(const Case &c, const Bytes &plain, int err, const TempDir &d) {
  long k = 1;
  for (bool completed = false; !completed && k < 100000; ++k) {
    clear(d);
    put(d / "plain", plain);
    c.setup(d);
    const bool existed = exists(d / c.dst);
    const Bytes before = existed ? get(d / c.dst) : Bytes();
    const mode_t mode = existed ? mode_of(d / c.dst) : c.new_mode;
    const Names names = names_in(d.path());
    int rc;
    {
      const Armed armed(k, err);
      rc = c.call(d);
    }
    completed = g_failed == 0;
    const std::string where = std::string(c.name) + ", " + std::to_string(plain.size()) + " bytes, call " +
                              std::to_string(k) + " failing with " + std::strerror(err);
    if (rc == 0) {
      EXPECT_EQ(c.want(d), get(d / c.dst)) << where;
      EXPECT_EQ(mode, mode_of(d / c.dst)) << where;
    } else {
      EXPECT_FALSE(completed) << where << ": failed with no fault";
      EXPECT_EQ(existed, exists(d / c.dst)) << where;
      if (existed) {
        EXPECT_EQ(before, get(d / c.dst)) << where;
      }
    }
    Names want = names;
    if (rc == 0 && !existed) want.push_back(c.dst);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, names_in(d.path())) << where << ": a file was left behind";
    if (std::string(c.dst) != "plain" || rc != 0) {
      EXPECT_EQ(plain, get(d / "plain")) << where;
    }
    if (testing::Test::HasFailure()) return -1;
  }
  return k - 2;
}

// Two sizes: one buffer in turns, and enough chunks for the overlapped
// stages, whose three threads share the count (more than three: four
// under emulation, where each of the calls failed costs a whole emulated
// run, six here).
class EveryCallFailing : public testing::TestWithParam<size_t> {};

TEST_P(EveryCallFailing, LeavesOldOrNewWithEveryErrno) {
  const size_t n = GetParam();
  const Bytes plain = pattern(n), old = pattern(1000, 3);
  const Bytes container = container_of(plain);
  const bool small = n < 1000;
  TempDir d;
  for (const Case &c : cases_for(plain, container, old)) {
    for (int err : kErrnos) {
      // The large file's calls are many: there one errno of each kind.
      if (!small && err != EIO && err != EINTR && err != EXDEV) continue;
      const long calls = fail_each_call(c, plain, err, d);
      ASSERT_GE(calls, 0) << c.name;
      if (err == EIO) std::printf("%s, %zu bytes: each of %ld calls failed in turn\n", c.name, n, calls);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EveryCallFailing,
                         testing::Values(size_t{100},
                                         (std::getenv("VEXAN_UNDER_EMULATION") ? 3u : 5u) * 256 * 1024 + 7));

// A pipe to a pipe: the source is spooled to a temporary to learn its
// length. Whichever call fails, the process holds no more descriptors
// than before. The test's own threads feed and drain the pipes with the
// system calls themselves, which nothing here counts or fails.
TEST(Spool, FailingAnywhereLeavesNoDescriptorOpen) {
  signal(SIGPIPE, SIG_IGN);
  diag_sink();  // opened once, at first use
  const Bytes plain = pattern(300000);
  for (long k = 1;; ++k) {
    const int before = held_now().descriptors;
    int in[2], out[2];
    ASSERT_EQ(0, pipe(in));
    ASSERT_EQ(0, pipe(out));
    std::thread feed([&] {
      for (size_t at = 0; at < plain.size();) {
        const long n = syscall(SYS_write, in[1], plain.data() + at, plain.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      syscall(SYS_close, in[1]);
    });
    std::thread drain([&] {
      unsigned char buf[4096];
      while (syscall(SYS_read, out[0], buf, sizeof buf) > 0) {
      }
    });
    g_calls = 0;
    g_failed = 0;
    g_fail_at = k;
    g_errno = ENOSPC;
    g_armed = true;
    const int rc = encrypt("/dev/fd/" + std::to_string(in[0]), "/dev/fd/" + std::to_string(out[1]));
    g_armed = false;
    const bool completed = g_failed == 0;
    syscall(SYS_close, in[0]);
    syscall(SYS_close, out[1]);
    feed.join();
    drain.join();
    syscall(SYS_close, out[0]);
    EXPECT_EQ(before, held_now().descriptors) << "call " << k << " failing: descriptors left open";
    if (completed) {
      EXPECT_EQ(0, rc);
      break;
    }
    if (testing::Test::HasFailure()) break;
  }
}

// A write or pwrite that takes fewer bytes than asked is continued; one
// that takes none fails the call.
TEST(ShortWrites, AreContinuedAndAWriteOfNothingFails) {
  const Bytes plain = pattern(300000), old = pattern(1000, 3);
  const Bytes container = container_of(plain);
  TempDir d;
  for (const Case &c : cases_for(plain, container, old)) {
    clear(d);
    put(d / "plain", plain);
    c.setup(d);
    g_short_writes = true;
    int rc;
    {
      const Armed armed;
      rc = c.call(d);
    }
    g_short_writes = false;
    EXPECT_EQ(0, rc) << c.name;
    EXPECT_EQ(c.want(d), get(d / c.dst)) << c.name;
  }
  g_zero_write = true;
  for (const Case &c : cases_for(plain, container, old)) fail_each_call(c, plain, EIO, d);
  g_zero_write = false;
  // A pipe source's header goes back into place with pwrite.
  clear(d);
  put(d / "plain", plain);
  ASSERT_EQ(0, mkfifo((d / "fifo").c_str(), 0600));
  const pid_t feeder = fork();
  if (feeder == 0) {
    // A guard against a hang only: an emulated run may take minutes.
    alarm(600);
    const int fd = ::open((d / "fifo").c_str(), O_WRONLY);
    (void)!::write(fd, plain.data(), plain.size());
    _exit(0);
  }
  g_short_writes = true;
  int rc;
  {
    const Armed armed;
    rc = encrypt(d / "fifo", d / "dst");
  }
  g_short_writes = false;
  waitpid(feeder, nullptr, 0);
  EXPECT_EQ(0, rc);
  EXPECT_EQ(container, get(d / "dst"));
}

// The order that makes a replacement durable, from the calls themselves:
// the temporary flushed, then renamed over the name, then the directory
// that holds the new name flushed. On FAT, whose directory entry goes with
// the file, a file renamed over an existing name is flushed again after the
// rename; a new name, or another file system, would only pay a cache flush.
TEST(Durability, TemporaryFlushedThenRenamedThenDirectoryFlushed) {
  const Bytes plain = pattern(5000), old = pattern(1000, 3);
  const Bytes container = container_of(plain);
  TempDir d;
  for (const bool fat : {false, true})
    for (const Case &c : cases_for(plain, container, old)) {
      g_fat = fat;
      clear(d);
      put(d / "plain", plain);
      c.setup(d);
      const bool existed = exists(d / c.dst);
      g_log.clear();
      {
        const Armed armed;
        ASSERT_EQ(0, c.call(d)) << c.name;
      }
      int temp = -1;
      size_t flushed = 0, renamed = 0, dir_flushed = 0, flushed_after = 0;
      int dir = -2;
      bool by_rename = false;
      for (size_t i = 0; i < g_log.size(); ++i) {
        const Call &call = g_log[i];
        if (call.call == "openat" && call.name.rfind(".vexan-", 0) == 0) temp = call.fd;
        if (call.call == "fsync" && call.fd == temp && !renamed) flushed = i + 1;
        if ((call.call == "renameat" || call.call == "linkat") && call.name == c.dst) {
          renamed = i + 1;
          dir = call.fd;
          by_rename = call.call == "renameat";
        }
        if (call.call == "fsync" && call.fd == temp && renamed) flushed_after = i + 1;
        if (call.call == "fsync" && call.fd == dir && renamed) dir_flushed = i + 1;
      }
      EXPECT_GE(temp, 0) << c.name << ": no temporary file";
      EXPECT_NE(0u, flushed) << c.name << ": the temporary was not flushed before it was renamed";
      EXPECT_LT(flushed, renamed) << c.name;
      EXPECT_LT(renamed, dir_flushed) << c.name << ": the directory was not flushed after the rename";
      if (by_rename && fat && existed) {
        EXPECT_LT(renamed, flushed_after)
            << c.name << ": on FAT the renamed file was not flushed after the rename";
      } else {
        EXPECT_EQ(0u, flushed_after) << c.name << (fat ? " on FAT" : "")
                                     << ": flushed again after it was linked or renamed";
      }
    }
  g_fat = false;
}

// A file made under the name the temporary is about to take is someone
// else's: it is neither opened nor written nor renamed, and another name is
// taken instead.
TEST(PlantedTemporary, IsLeftAloneAndAnotherNameTaken) {
  const Bytes plain = pattern(5000), old = pattern(1000, 3);
  const Bytes container = container_of(plain);
  TempDir d;
  int planted = 0;
  for (const Case &c : cases_for(plain, container, old)) {
    clear(d);
    put(d / "plain", plain);
    c.setup(d);
    g_planted.clear();
    g_plant_temporary = true;
    const int rc = c.call(d);
    g_plant_temporary = false;
    ASSERT_EQ(0, rc) << c.name;
    EXPECT_EQ(c.want(d), get(d / c.dst)) << c.name;
    if (g_planted.empty()) continue;  // written in place: no temporary
    ++planted;
    EXPECT_EQ(Bytes({'p', 'l', 'a', 'n', 't', 'e', 'd'}), get(d / g_planted)) << c.name;
    EXPECT_EQ(0644u, mode_of(d / g_planted)) << c.name;
  }
  EXPECT_GT(planted, 0) << "no case made a temporary";
}

// Where link(2) fails as it does on FAT, the key file is still created
// exclusively, mode 600, whole, and the temporary goes.
TEST(NoHardLinks, NewFileIsStillPrivateAndWhole) {
  TempDir d;
  const Bytes key = pattern(700);
  g_no_hard_links = true;
  int rc;
  {
    const Armed armed;
    rc = write_new(d / "k", key);
  }
  g_no_hard_links = false;
  EXPECT_EQ(0, rc);
  EXPECT_EQ(key, get(d / "k"));
  EXPECT_EQ(0600u, mode_of(d / "k"));
  EXPECT_EQ(Names{"k"}, names_in(d.path()));
  // And it still replaces nothing.
  put(d / "k", pattern(10));
  g_no_hard_links = true;
  {
    const Armed armed;
    EXPECT_EQ(-1, write_new(d / "k", key));
  }
  g_no_hard_links = false;
  EXPECT_EQ(pattern(10), get(d / "k"));
}

// A temporary that cannot be removed once the key file is linked into
// place is reported, name and errno, not left behind in silence.
TEST(NeverReplacing, ReportsATemporaryNameThatCouldNotBeRemoved) {
  TempDir d;
  const Bytes key = pattern(700);
  vexan::Destination dst;
  vexan::Error e = dst.open((d / "k").c_str(), nullptr, vexan::OnExisting::kRefuse);
  if (e.ok()) e = dst.write(key.data(), key.size());
  g_unlink_refused = true;
  if (e.ok()) e = dst.commit();
  g_unlink_refused = false;
  ASSERT_TRUE(e.ok());
  int err = 0;
  const char *left = dst.temporary_left(&err);
  ASSERT_NE(nullptr, left);
  EXPECT_EQ(EPERM, err);
  EXPECT_EQ(key, get(d / "k"));
  EXPECT_EQ(key, get(d / left));
  EXPECT_EQ(0600u, mode_of(d / left));
}

// A regular source that grows while it is read fails the call: its header
// would not match its body.
TEST(GrowingSource, FailsWithTheDestinationIntact) {
  for (size_t n : {size_t{100}, size_t{3 << 20}}) {
    TempDir d;
    put(d / "plain", pattern(n));
    put(d / "dst", pattern(10));
    g_grow_path = d / "plain";
    g_grow_pending = true;
    int rc;
    {
      const Armed armed;
      rc = encrypt(d / "plain", d / "dst");
    }
    EXPECT_FALSE(g_grow_pending.load());
    EXPECT_EQ(-1, rc) << n;
    EXPECT_EQ(pattern(10), get(d / "dst")) << n;
    EXPECT_EQ((Names{"dst", "plain"}), names_in(d.path())) << n;
  }
}

}  // namespace

// A destination written in place (another user's file, open to the caller)
// gets nothing the source has not shown whole, and the source is read once:
// a byte of it changed at any one of its reads leaves the destination as
// it was or whole, never cut, and every byte of the source is read once.
TEST(SourceReadOnce, InPlaceDestinationsGetOnlyWhatWasRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir d;
  ASSERT_EQ(0, chmod(d.path().c_str(), 0777));
  ASSERT_EQ(0, mkdir((d / "tmp").c_str(), 0777));
  ASSERT_EQ(0, chmod((d / "tmp").c_str(), 0777));
  const Bytes plain = pattern(3 * 65536 + 1000);
  const Bytes old = pattern(50, 3);
  put(d / "plain", plain);
  ASSERT_TRUE(vexan::sealed::seal_file((d / "plain").c_str(), (d / "s").c_str(), kKey).ok());
  ASSERT_EQ(0, encrypt(d / "plain", d / "c"));
  struct Kind {
    const char *name;
    std::string src;
    bool authenticated;  // a changed byte is refused, not written
  };
  for (const Kind &k : {Kind{"sealed", d / "s", true}, Kind{"legacy", d / "c", false}}) {
    const Bytes source = get(k.src);
    // Each read of the source in turn; 0 changes nothing.
    for (long flip_at = 0; flip_at < 24; ++flip_at) {
      put(k.src, source);
      // Whoever may write the source changes it: here, anyone.
      chmod(k.src.c_str(), 0666);
      put(d / "f", old);
      chmod((d / "f").c_str(), 0666);
      const pid_t child = fork();
      if (child == 0) {
        setenv("TMPDIR", (d / "tmp").c_str(), 1);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(5);
        stat(k.src.c_str(), &g_watched);
        g_watched_path = k.src;
        g_flip_offset = static_cast<off_t>(source.size() - 20);
        g_flip_at = flip_at;
        g_watching = true;
        const bool ok = k.authenticated
                            ? vexan::sealed::open_file(k.src.c_str(), (d / "f").c_str(), kKey).ok()
                            : decrypt(k.src, d / "f") == 0;
        g_watching = false;
        // Read once: every byte when it succeeds, none twice when it fails.
        const long bytes = g_watched_bytes.load();
        const long size = static_cast<long>(source.size());
        _exit(ok ? (bytes == size ? 0 : 3) : (bytes <= size ? 1 : 4));
      }
      int status = 0;
      ASSERT_EQ(child, waitpid(child, &status, 0));
      ASSERT_TRUE(WIFEXITED(status));
      const int rc = WEXITSTATUS(status);
      const std::string at = std::string(k.name) + ", changed at read " + std::to_string(flip_at);
      ASSERT_TRUE(rc == 0 || (rc == 1 && k.authenticated)) << at << ": exit " << rc;
      const Bytes now = get(d / "f");
      if (rc == 1) {
        EXPECT_TRUE(now == old) << at << ": the destination was touched";
      }
      // Unauthenticated, a changed byte reaches the plaintext; nothing else.
      if (rc == 0) {
        EXPECT_EQ(plain.size(), now.size()) << at;
        EXPECT_TRUE(now == plain || (!k.authenticated && flip_at > 0)) << at;
      }
      EXPECT_EQ(Names{}, names_in(d / "tmp")) << at;
    }
  }
}

#endif  // VEXAN_INTERPOSE

namespace {

// A 1 MiB tmpfs, mounted for one test; the test is skipped where mounting
// is not allowed (not root, or no CAP_SYS_ADMIN).
class SmallFileSystem {
 public:
  SmallFileSystem() { mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=1m") == 0; }
  ~SmallFileSystem() {
    if (mounted_) umount(dir_.path().c_str());
  }
  bool mounted() const { return mounted_; }
  std::string operator/(const std::string &name) const { return dir_ / name; }
  const std::string &path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

TEST(FullFileSystem, InPlaceEncryptionFailsWithTheOriginalIntact) {
  SmallFileSystem fs;
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  // Room for the file, not for a second copy of it.
  const Bytes plain = pattern(600000);
  put(fs / "data", plain);
  EXPECT_EQ(-1, encrypt(fs / "data", fs / "data"));
  EXPECT_EQ(plain, get(fs / "data"));
  EXPECT_EQ(Names{"data"}, names_in(fs.path()));
}

TEST(FullFileSystem, ReplacingADestinationFailsWithItIntact) {
  SmallFileSystem fs;
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const Bytes plain = pattern(450000, 3), old = pattern(400000, 5);
  put(fs / "plain", plain);
  put(fs / "old", old);
  EXPECT_EQ(-1, encrypt(fs / "plain", fs / "old"));
  EXPECT_EQ(old, get(fs / "old"));
  EXPECT_EQ(-1, vexan::write_file((fs / "old").c_str(), plain.data(), static_cast<int>(plain.size())));
  EXPECT_EQ(old, get(fs / "old"));
  EXPECT_EQ((Names{"old", "plain"}), names_in(fs.path()));
  // With room, the same calls succeed.
  ASSERT_EQ(0, unlink((fs / "old").c_str()));
  EXPECT_EQ(0, encrypt(fs / "plain", fs / "old"));
  EXPECT_EQ(static_cast<long>(128 + (plain.size() + 15) / 16 * 16), file_size(fs / "old"));
}

// A file that is a mount point (a bind mount) refuses the rename (EBUSY):
// the complete new bytes are copied into it, as cp would write it.
TEST(BindMountedDestination, IsWrittenInPlace) {
  TempDir d;
  put(d / "plain", pattern(5000));
  put(d / "other", pattern(10));
  put(d / "dst", pattern(20));
  if (mount((d / "other").c_str(), (d / "dst").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here (needs root)";
  const int rc = encrypt(d / "plain", d / "dst");
  umount((d / "dst").c_str());
  EXPECT_EQ(0, rc);
  EXPECT_EQ(container_of(pattern(5000)), get(d / "other"));
  EXPECT_EQ((Names{"dst", "other", "plain"}), names_in(d.path()));
  ASSERT_EQ(0, decrypt(d / "other", d / "back"));
  EXPECT_EQ(pattern(5000), get(d / "back"));
}

// A program being run cannot be opened for writing (ETXTBSY), but it can
// be replaced, as before.
TEST(RunningProgram, IsReplacedNotWritten) {
  TempDir d;
  ASSERT_EQ(0, std::system(("cp /bin/sleep '" + (d / "prog") + "'").c_str()));
  const pid_t child = fork();
  if (child == 0) {
    execl((d / "prog").c_str(), "prog", "600", static_cast<char *>(nullptr));
    _exit(127);
  }
  // Until the child runs the program, the file is not busy: wait for it
  // (up to half a minute: a loaded machine may run the child late).
  for (int i = 0; i < 3000; ++i) {
    const int fd = ::open((d / "prog").c_str(), O_WRONLY);
    if (fd < 0) break;
    ::close(fd);
    usleep(10000);
  }
  put(d / "plain", pattern(100));
  const int rc = encrypt(d / "plain", d / "prog");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(0, rc);
  EXPECT_EQ(container_of(pattern(100)), get(d / "prog"));
}

// keygen's mode: a new file of mode 600 whatever the umask allows, and
// nothing that exists at the name is replaced, a dangling link included.
TEST(NeverReplacing, MakesAPrivateNewFileAndRefusesAnythingThere) {
  TempDir d;
  const mode_t mask = umask(0);
  const int rc = write_new(d / "k", pattern(50));
  umask(mask);
  EXPECT_EQ(0, rc);
  EXPECT_EQ(pattern(50), get(d / "k"));
  EXPECT_EQ(0600u, mode_of(d / "k"));
  ASSERT_EQ(0, symlink("missing", (d / "link").c_str()));
  EXPECT_EQ(-1, write_new(d / "k", pattern(60)));
  EXPECT_EQ(-1, write_new(d / "link", pattern(60)));
  EXPECT_EQ(pattern(50), get(d / "k"));
  EXPECT_EQ((Names{"k", "link"}), names_in(d.path()));
}

double seconds_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs the in-place encryption in a child; kills it |after| seconds in
// (never, when negative) and waits for it.
void encrypt_in_child(const std::string &path, double after) {
  const pid_t child = fork();
  if (child == 0) _exit(encrypt(path, path) == 0 ? 0 : 1);
  if (after >= 0) {
    const struct timespec ts = {static_cast<time_t>(after),
                                static_cast<long>((after - static_cast<long>(after)) * 1e9)};
    nanosleep(&ts, nullptr);
    kill(child, SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

TEST(Killed, InPlaceEncryptionLeavesTheOriginalOrTheWholeContainer) {
  // On a tmpfs where there is one: the test is of what a reader sees after
  // the kill, not of the disk.
  TempDir dir(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  const std::string path = dir / "data";
  // Emulated AES is slow: a smaller file there still takes many chunks.
  const Bytes plain = pattern(std::getenv("VEXAN_UNDER_EMULATION") ? 4 << 20 : 24 << 20);
  put(dir / "plain", plain);
  ASSERT_EQ(0, encrypt(dir / "plain", dir / "expected"));
  const Bytes container = get(dir / "expected");

  // How long a whole run takes, measured as the killed runs start.
  double full = 0;
  for (int i = 0; i < 3; ++i) {
    put(path, plain);
    const double start = seconds_now();
    encrypt_in_child(path, -1);
    full += (seconds_now() - start) / 3;
    ASSERT_EQ(container, get(path));
  }

  std::mt19937 random(12345);
  std::uniform_real_distribution<double> moment(0, full * 1.3);
  int original = 0, complete = 0;
  for (int round = 0; round < 30; ++round) {
    put(path, plain);
    encrypt_in_child(path, moment(random));
    const Bytes now = get(path);
    if (now == plain)
      ++original;
    else if (now == container)
      ++complete;
    else
      FAIL() << "round " << round << ": the file is neither the original nor the container (" << now.size()
             << " bytes)";
  }
  // Killed processes leave their temporary file, private to the user
  // until it is complete: a kill between its final fchmod and the rename
  // leaves the whole container with the destination's mode. Nothing else
  // appears.
  for (const std::string &name : names_in(dir.path())) {
    if (name != "data" && name != "plain" && name != "expected") {
      EXPECT_EQ(0u, name.rfind(".vexan-", 0)) << name;
      if (mode_of(dir / name) != 0600u) {
        EXPECT_EQ(container, get(dir / name)) << name << " is not private";
      }
    }
  }
  std::printf("killed runs: %d left the original, %d the container (a run takes %.3f s)\n", original,
              complete, full);
}

// A long file call tells how far it got after each chunk, up to the whole
// source, in turns and with overlapped stages alike.
TEST(Progress, ReportsEachChunkUpToTheWholeSource) {
  for (size_t n : {size_t{100}, size_t{3 << 20}}) {
    TempDir d;
    put(d / "plain", pattern(n));
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    vexan::Progress progress;
    progress.context = &seen;
    progress.report = [](void *context, uint64_t done, uint64_t total) {
      static_cast<std::vector<std::pair<uint64_t, uint64_t>> *>(context)->push_back({done, total});
    };
    ASSERT_TRUE(vexan::crypt_file((d / "plain").c_str(), (d / "c").c_str(), vexan::Direction::kEncrypt, kKey,
                                  diag_sink(), &progress)
                    .ok());
    ASSERT_FALSE(seen.empty()) << n;
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(n, seen[i].second) << n;
      if (i) {
        EXPECT_LT(seen[i - 1].first, seen[i].first) << n;
      }
    }
    EXPECT_EQ(n, seen.back().first) << n;
    EXPECT_EQ(n < 1000 ? 1u : (n + vexan::kChunk - 1) / vexan::kChunk, seen.size()) << n;
  }
}

// A hostile user owns the directory root writes into and swaps the name
// for a link to a file elsewhere between the steps of the model. Nothing
// outside the directory may be created, written, or change owner or mode.
std::string g_swap_dir;
vexan::DestinationStep g_swap_at;
bool g_swapped = false;

void swap_name(vexan::DestinationStep step) {
  if (step != g_swap_at || g_swapped) return;
  g_swapped = true;
  const std::string name = g_swap_dir + "/out";
  rename(name.c_str(), (name + ".was").c_str());
  EXPECT_EQ(0, symlink("../outside/victim", name.c_str()));
}

TEST(HostileDirectory, NameSwappedForALinkBetweenStepsTouchesNothingOutside) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user's victim";
  const vexan::DestinationStep steps[] = {vexan::DestinationStep::kLookedAtName,
                                          vexan::DestinationStep::kTemporaryCreated,
                                          vexan::DestinationStep::kBeforeRecheck};
  for (bool victim_exists : {true, false}) {
    for (vexan::DestinationStep step : steps) {
      TempDir d;
      ASSERT_EQ(0, mkdir((d / "outside").c_str(), 0755));
      ASSERT_EQ(0, mkdir((d / "hostile").c_str(), 0755));
      ASSERT_EQ(0, chown((d / "hostile").c_str(), 65534, 65534));
      if (victim_exists) {
        put(d / "outside/victim", pattern(30));
        ASSERT_EQ(0, chmod((d / "outside/victim").c_str(), 0600));
      }
      put(d / "plain", pattern(3000));
      put(d / "hostile/out", pattern(10));
      ASSERT_EQ(0, chown((d / "hostile/out").c_str(), 65534, 65534));
      g_swap_dir = d / "hostile";
      g_swap_at = step;
      g_swapped = false;
      vexan::destination_test_hook = swap_name;
      const int rc = encrypt(d / "plain", d / "hostile/out");
      vexan::destination_test_hook = nullptr;
      const std::string where = std::string(victim_exists ? "existing" : "missing") + " victim, step " +
                                std::to_string(static_cast<int>(step));
      EXPECT_TRUE(g_swapped) << where;
      EXPECT_EQ(-1, rc) << where << ": the swap went unnoticed";
      if (victim_exists) {
        struct stat st;
        ASSERT_EQ(0, stat((d / "outside/victim").c_str(), &st)) << where;
        EXPECT_EQ(pattern(30), get(d / "outside/victim")) << where;
        EXPECT_EQ(0u, st.st_uid) << where;
        EXPECT_EQ(0600u, st.st_mode & 07777) << where;
      }
      EXPECT_EQ(victim_exists ? Names{"victim"} : Names{}, names_in(d / "outside")) << where;
      EXPECT_EQ((Names{"out", "out.was"}), names_in(d / "hostile")) << where;
    }
  }
}

}  // namespace
