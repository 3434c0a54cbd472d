// The second half of a destination: the states after the name was looked
// at (name_lookup.cpp), the temporary file, and putting it in place.
#include "io/destination.h"

#include "common/path.h"
#include "common/signals_held.h"
#include "common/text.h"
#include "common/wipe.h"
#include "io/destination_steps.h"
#include "io/file_access.h"
#include "io/fileio.h"
#include "io/name_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vexan {

void (*destination_test_hook)(DestinationStep step) = nullptr;

namespace {

constexpr int kTempAttempts = 100;

TemporaryWatcher g_watcher = nullptr;

void hook(DestinationStep step) {
  if (destination_test_hook) destination_test_hook(step);
}

// Between a temporary's creation and the watcher being told of it, and
// between the watcher letting it go and its last name going, a signal
// would find a file the watcher does not know of: there the signals are
// held back on this thread, and come once the watcher knows. Nothing is
// held without a watcher.
bool hold_signals() { return g_watcher != nullptr; }

Error fail_dst(int err) { return fail(Code::kSystem, Subject::kDestination, err); }

// The umask, which a new file's mode obeys. The status file says it
// without changing it, on its second line: one read, not to the file's end,
// is enough (the kernel makes the whole text at once and a read gets what
// fits), and a line that ends where the read did is not taken. Setting the
// umask and back is the fallback where the file does not say it (a kernel
// before 4.7, no /proc).
mode_t current_umask() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[2048];
    ssize_t got;
    do {
      got = ::read(fd, text, sizeof text - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    text[got > 0 ? got : 0] = 0;
    for (const char *line = text; *line; ++line) {
      if (!starts_with(line, "\nUmask:")) continue;
      const char *p = line + 7;
      while (*p == '\t' || *p == ' ') ++p;
      mode_t mask = 0;
      for (; *p >= '0' && *p <= '7'; ++p) mask = static_cast<mode_t>(mask << 3 | (*p - '0'));
      if (*p == '\n') return mask;
      break;
    }
  }
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// Whether this process may give a file the group |gid| (one of its groups).
bool in_group(gid_t gid) {
  gid_t groups[256];
  const int n = getgroups(256, groups);
  for (int i = 0; i < n; ++i)
    if (groups[i] == gid) return true;
  return false;
}

// A name that no other call picks at the same moment: the time, a stack
// address and the attempt, mixed in 32-bit words (a 64-bit product costs a
// 32-bit CPU several), twelve hex digits of them. O_EXCL settles any
// collision.
uint32_t mix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

void temp_name(char (&out)[32], int attempt) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const auto stack = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&ts));
  const uint32_t high =
      mix32(static_cast<uint32_t>(ts.tv_nsec) ^ stack ^ static_cast<uint32_t>(attempt) * 0x9E3779B9u);
  const uint32_t low =
      mix32(high ^ static_cast<uint32_t>(ts.tv_sec) ^ static_cast<uint32_t>(ts.tv_nsec) << 7);
  // ".vexan-" twelve digits ".tmp", stored a byte at a time: a call to
  // memcpy for a few bytes costs more.
  static constexpr char kPrefix[] = ".vexan-", kSuffix[] = ".tmp";
  static_assert(sizeof kPrefix - 1 + 12 + sizeof kSuffix <= sizeof out, "the name fits");
  char *p = out;
  for (const char *c = kPrefix; *c;) *p++ = *c++;
  p = put_hex(p, high, 8);
  p = put_hex(p, low & 0xffffu, 4);
  for (const char *c = kSuffix;; ++c) {
    *p++ = *c;
    if (!*c) break;
  }
}

}  // namespace

void set_temporary_watcher(TemporaryWatcher watcher) { g_watcher = watcher; }

void Destination::watch(const char *name) const {
  if (g_watcher) g_watcher(name ? dir_fd_ : -1, name);
}

Destination::~Destination() {
  if (!committed_) remove_temporary();
  if (fd_ >= 0) ::close(fd_);
  if (old_fd_ >= 0) ::close(old_fd_);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

void Destination::remove_temporary() {
  if (!temp_[0]) return;
  SignalsHeld held(hold_signals());
  watch(nullptr);
  unlinkat(dir_fd_, temp_, 0);
  temp_[0] = 0;
}

Error Destination::open(const char *path, const struct stat *source, OnExisting existing) {
  existing_ = existing;
  source_ = source;
  const int held = existing == OnExisting::kReplace ? held_descriptor(path) : -1;
  if (held >= 0) {
    fd_ = fcntl(held, F_DUPFD_CLOEXEC, 3);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return fail_errno(Subject::kDestination);
    held_ = true;
    state_ = DestinationState::kInPlace;
    same_as_source_ =
        source && S_ISREG(st.st_mode) && st.st_dev == source->st_dev && st.st_ino == source->st_ino;
    return Error{};
  }
  if (!path[0]) return fail_dst(ENOENT);
  // The name and its directory in one allocation: the directory is needed
  // only until it is open, and a link followed replaces both.
  const char *dir = nullptr;
  name_.reset(name_and_dir(path, &dir));
  if (!name_) return fail(Code::kNoMemory);
  if (!name_.get()[0]) return fail_dst(EISDIR);
  dir_fd_ = open_directory(AT_FDCWD, dir);
  if (dir_fd_ < 0) return fail_errno(Subject::kDestination);
  Error e = look_at_name(existing);
  if (!e.ok() || state_ == DestinationState::kInPlace) return e;
  hook(DestinationStep::kLookedAtName);
  if (existed_ && existing == OnExisting::kReplace) {
    e = decide_for_regular(source);
    if (!e.ok() || state_ == DestinationState::kInPlace) return e;
  } else {
    final_mode_ = existing == OnExisting::kReplace ? 0666 & ~current_umask() : 0600;
  }
  e = create_temporary();
  // A directory that takes no new file, holding a file this process may
  // write: written in place, as it always could be. No temporary exists.
  if (!e.ok() && old_fd_ >= 0 && (e.sys == EACCES || e.sys == EPERM || e.sys == ENOENT)) {
    write_old_in_place(source);
    return Error{};
  }
  return e;
}

void Destination::write_old_in_place(const struct stat *source) {
  fd_ = old_fd_;
  old_fd_ = -1;
  state_ = DestinationState::kInPlace;
  seekable_ = true;
  same_as_source_ = source && old_.st_dev == source->st_dev && old_.st_ino == source->st_ino;
}

// A regular file the caller may write: replaced when a new file can be
// given its owner and group, written in place otherwise.
Error Destination::decide_for_regular(const struct stat *source) {
  const uid_t uid = euid();
  const gid_t gid = getegid();
  const bool can_own =
      old_.st_uid == uid ? (old_.st_gid == gid || uid == 0 || in_group(old_.st_gid)) : uid == 0;
  final_mode_ = old_.st_mode & kKeptModeBits;
  give_owner_ = old_.st_uid != uid || old_.st_gid != gid;
  if (!can_own) write_old_in_place(source);
  return Error{};
}

Error Destination::create_temporary() {
  {
    SignalsHeld held(hold_signals());
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
      temp_name(temp_, attempt);
      fd_ = openat(dir_fd_, temp_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ >= 0) break;
      const int err = errno;
      temp_[0] = 0;
      if (err != EEXIST) return fail_dst(err);
    }
    if (fd_ < 0) return fail_dst(EEXIST);
    watch(temp_);
  }
  state_ = existed_ ? DestinationState::kReplaced : DestinationState::kNew;
  seekable_ = true;
  hook(DestinationStep::kTemporaryCreated);
  return Error{};
}

Error Destination::truncate_in_place() {
  if (state_ != DestinationState::kInPlace || held_) return Error{};
  struct stat st;
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd_, 0) != 0)
    return fail_errno(Subject::kDestination);
  return Error{};
}

bool Destination::overwrites_in_place() const {
  if (state_ != DestinationState::kInPlace || held_) return false;
  struct stat st;
  return fstat(fd_, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

Error Destination::write(const unsigned char *buf, size_t n) {
  const Error e = write_all(fd_, buf, n);
  if (e.ok()) behind_.wrote(fd_, n);
  return e;
}

Error Destination::write_at(off_t offset, const unsigned char *buf, size_t n) {
  return pwrite_all(fd_, buf, n, offset);
}

// The name must hold what was looked at: the same inode, or still nothing.
Error Destination::recheck_name() {
  hook(DestinationStep::kBeforeRecheck);
  struct stat now;
  if (fstatat(dir_fd_, name_.get(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return fail_errno(Subject::kDestination);
    return existed_ ? fail(Code::kDestinationChanged, Subject::kDestination) : Error{};
  }
  if (!existed_ || now.st_dev != old_.st_dev || now.st_ino != old_.st_ino)
    return fail(Code::kDestinationChanged, Subject::kDestination);
  return Error{};
}

// Copies the complete temporary into |fd| from its start.
Error Destination::copy_temporary_to(int fd) {
  // The bytes are a plaintext or a private key: the buffer is wiped on
  // every way out.
  CopyBuffer buf;
  Error e;
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd_, buf.bytes, sizeof buf.bytes, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) e = fail_errno(Subject::kDestination);
    if (n <= 0) break;
    e = write_all(fd, buf.bytes, static_cast<size_t>(n));
    if (!e.ok()) break;
    at += n;
  }
  return e;
}

Error Destination::put_temporary_in_place() {
  if (existing_ == OnExisting::kRefuse) {
    if (linkat(dir_fd_, temp_, dir_fd_, name_.get(), 0) == 0) return Error{};
    const int err = errno;
    // File systems without hard links (FAT): the name itself is created
    // exclusively, never through a link, and filled from the temporary.
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) return fail_dst(err);
    const int fd =
        openat(dir_fd_, name_.get(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return fail_errno(Subject::kDestination);
    Error e = copy_temporary_to(fd);
    if (e.ok() && fsync(fd) != 0) e = fail_errno(Subject::kDestination);
    if (::close(fd) != 0 && e.ok()) e = fail_errno(Subject::kDestination);
    if (!e.ok()) unlinkat(dir_fd_, name_.get(), 0);
    return e;
  }
  if (renameat(dir_fd_, temp_, dir_fd_, name_.get()) == 0) return Error{};
  const int err = errno;
  if ((err != EBUSY && err != EXDEV) || old_fd_ < 0) return fail_dst(err);
  // A name that takes no rename (a bind mount): the complete bytes are
  // copied into the file itself, as cp writes.
  copied_in_place_ = true;
  if (ftruncate(old_fd_, 0) != 0) return fail_errno(Subject::kDestination);
  Error e = copy_temporary_to(old_fd_);
  if (e.ok() && fsync(old_fd_) != 0) e = fail_errno(Subject::kDestination);
  return e;
}

// The temporary's access, given once it is complete: that of the file it
// replaces, that of a new file in its directory, or private.
Error Destination::give_access() {
  if (existing_ != OnExisting::kReplace) return give_private_access(fd_, final_mode_);
  if (state_ == DestinationState::kReplaced && old_fd_ >= 0) return copy_access(old_fd_, fd_, final_mode_);
  return give_new_file_access(dir_fd_, fd_, final_mode_);
}

Error Destination::commit() {
  if (!temp_[0]) {
    const int fd = fd_;
    fd_ = -1;
    // A file written in place is flushed as a replaced one is; a pipe, a
    // terminal or a character device has nothing to flush.
    struct stat st;
    Error e;
    if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) && fsync(fd) != 0 &&
        errno != EINVAL && errno != EROFS)
      e = fail_errno(Subject::kDestination);
    if (::close(fd) != 0 && !held_ && e.ok()) e = fail_errno(Subject::kDestination);
    if (!e.ok()) return e;
    committed_ = true;
    return Error{};
  }
  // Complete and on stable storage before anyone but this process may see
  // it: then its access and owner, and the rename. chown leaves the ACL and
  // permission bits; the set-ID bits it would clear were never given.
  if (fsync(fd_) != 0) return fail_errno(Subject::kDestination);
  Error a = give_access();
  if (!a.ok()) return a;
  if (give_owner_ && fchown(fd_, old_.st_uid, old_.st_gid) != 0) return fail_errno(Subject::kDestination);
  Error e = existing_ == OnExisting::kRefuse ? Error{} : recheck_name();
  if (e.ok()) e = put_temporary_in_place();
  if (!e.ok()) return e;
  {
    SignalsHeld held(hold_signals());
    watch(nullptr);
    // A link or a copy leaves the temporary to remove; a rename took it.
    if ((existing_ == OnExisting::kRefuse || copied_in_place_) && unlinkat(dir_fd_, temp_, 0) != 0 &&
        errno != ENOENT) {
      // The new file is in place, and also still under the temporary name.
      left_errno_ = errno;
      std::memcpy(left_, temp_, sizeof left_);
    }
    temp_[0] = 0;
  }
  committed_ = true;
  // The new file is in place from here on, so a failure to make that
  // durable, or to close, cannot be reported as a failure of the call.
  (void)fsync(dir_fd_);
  return Error{};
}

}  // namespace vexan
