#include "fileenc/destination.h"

#include "fileenc/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexan {
namespace {

// Symbolic links followed before the path is given up, as the kernel does.
constexpr int kMaxLinks = 40;
constexpr int kTempAttempts = 100;

char *copy_text(const char *text, size_t len) {
  auto *out = static_cast<char *>(std::malloc(len + 1));
  if (out) {
    std::memcpy(out, text, len);
    out[len] = 0;
  }
  return out;
}

// The kernel refuses to follow a link in a sticky, world-writable
// directory (/tmp) that belongs neither to the follower nor to the
// directory's owner, so that another user cannot point a victim's output
// elsewhere. Links are followed here by hand, so the same rule is applied.
bool may_follow(const char *link, const struct stat &link_st) {
  const char *slash = std::strrchr(link, '/');
  HeapPtr<char> dir(slash ? copy_text(link, slash == link ? 1 : static_cast<size_t>(slash - link))
                          : copy_text(".", 1));
  struct stat dir_st;
  if (!dir || stat(dir.get(), &dir_st) != 0) return false;
  const bool shared = (dir_st.st_mode & S_ISVTX) && (dir_st.st_mode & S_IWOTH);
  return !shared || link_st.st_uid == geteuid() || link_st.st_uid == dir_st.st_uid;
}

// resolve_links follows |path| through symbolic links to the path of the
// file they end at (which may not exist yet). Null with errno set on failure.
char *resolve_links(const char *path) {
  HeapPtr<char> at(copy_text(path, std::strlen(path)));
  for (int hop = 0; at; ++hop) {
    struct stat st;
    if (lstat(at.get(), &st) != 0 || !S_ISLNK(st.st_mode)) return at.release();
    if (hop == kMaxLinks) {
      errno = ELOOP;
      return nullptr;
    }
    if (!may_follow(at.get(), st)) {
      errno = EACCES;
      return nullptr;
    }
    char target[4096];
    const ssize_t n = readlink(at.get(), target, sizeof target);
    if (n < 0) return nullptr;
    if (static_cast<size_t>(n) == sizeof target) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    const char *slash = std::strrchr(at.get(), '/');
    if (target[0] == '/' || !slash) {
      at.reset(copy_text(target, static_cast<size_t>(n)));
    } else {
      // Relative to the directory that holds the link.
      const size_t dir_len = static_cast<size_t>(slash - at.get()) + 1;
      HeapPtr<char> joined(static_cast<char *>(std::malloc(dir_len + static_cast<size_t>(n) + 1)));
      if (!joined) return nullptr;
      std::memcpy(joined.get(), at.get(), dir_len);
      std::memcpy(joined.get() + dir_len, target, static_cast<size_t>(n));
      joined.get()[dir_len + static_cast<size_t>(n)] = 0;
      at = static_cast<HeapPtr<char> &&>(joined);
    }
  }
  errno = ENOMEM;
  return nullptr;
}

// A name that no other call picks at the same moment: the process, the
// time, a stack address and the attempt. O_EXCL settles any collision.
void temp_name(char (&out)[64], int attempt) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  unsigned long long mix = static_cast<unsigned long long>(ts.tv_nsec) ^
                           (static_cast<unsigned long long>(ts.tv_sec) << 30) ^
                           reinterpret_cast<unsigned long long>(&ts) ^
                           (static_cast<unsigned long long>(attempt) * 0x9E3779B97F4A7C15ull);
  mix ^= mix >> 29;
  mix *= 0xBF58476D1CE4E5B9ull;
  mix ^= mix >> 32;
  std::snprintf(out, sizeof out, ".vexan-%ld-%012llx.tmp", static_cast<long>(getpid()),
                mix & 0xffffffffffffull);
}

}  // namespace

Destination::~Destination() {
  if (fd_ >= 0) ::close(fd_);
  if (temp_[0] && !committed_) unlinkat(dir_fd_, temp_, 0);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

Error Destination::open(const char *path, const struct stat &source) {
  struct stat st;
  const struct stat *existing = nullptr;
  if (stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(Code::kSystem, Subject::kDestination, EISDIR);
    if (!S_ISREG(st.st_mode)) return open_in_place(path, false, source);
    existing = &st;
  } else if (errno != ENOENT) {
    return fail_errno(Subject::kDestination);
  }

  HeapPtr<char> real(resolve_links(path));
  if (!real) return fail_errno(Subject::kDestination);
  char *slash = std::strrchr(real.get(), '/');
  if (!slash) {
    dir_.reset(copy_text(".", 1));
    name_ = static_cast<HeapPtr<char> &&>(real);
  } else {
    name_.reset(copy_text(slash + 1, std::strlen(slash + 1)));
    const size_t dir_len = slash == real.get() ? 1 : static_cast<size_t>(slash - real.get());
    dir_.reset(copy_text(real.get(), dir_len));
  }
  if (!dir_ || !name_) return fail(Code::kNoMemory);
  if (!name_.get()[0]) return fail(Code::kSystem, Subject::kDestination, EISDIR);
  dir_fd_ = ::open(dir_.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const Error e = dir_fd_ < 0 ? fail_errno(Subject::kDestination) : create_temporary(existing);
  // A directory that takes no new file (or cannot even be read), holding a
  // file that may be written: the file is written in place, as it always
  // could be.
  if (!e.ok() && existing && (e.sys == EACCES || e.sys == EPERM)) return open_in_place(path, true, source);
  return e;
}

Error Destination::create_temporary(const struct stat *existing) {
  // A new file gets the mode open(2) would give it (0666 less the umask);
  // an existing one's mode is copied once the file is private to us.
  const mode_t mode = existing ? 0600 : 0666;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    temp_name(temp_, attempt);
    fd_ = openat(dir_fd_, temp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ >= 0) break;
    const int err = errno;
    temp_[0] = 0;
    if (err != EEXIST) return fail(Code::kSystem, Subject::kDestination, err);
  }
  if (fd_ < 0) return fail(Code::kSystem, Subject::kDestination, EEXIST);
  seekable_ = true;
  if (existing) {
    // The owner and group where this process may set them (root, or a group
    // it belongs to); then the permission bits, which chown may have cleared.
    if ((existing->st_uid != geteuid() || existing->st_gid != getegid()) &&
        fchown(fd_, existing->st_uid, existing->st_gid) != 0)
      (void)!fchown(fd_, static_cast<uid_t>(-1), existing->st_gid);
    if (fchmod(fd_, existing->st_mode & 07777) != 0) return fail_errno(Subject::kDestination);
  }
  return Error{};
}

Error Destination::open_in_place(const char *path, bool existing_regular, const struct stat &source) {
  fd_ = ::open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) return fail_errno(Subject::kDestination);
  struct stat st;
  if (fstat(fd_, &st) != 0) return fail_errno(Subject::kDestination);
  same_as_source_ =
      existing_regular && S_ISREG(st.st_mode) && st.st_dev == source.st_dev && st.st_ino == source.st_ino;
  seekable_ = S_ISREG(st.st_mode) || lseek(fd_, 0, SEEK_CUR) != static_cast<off_t>(-1);
  return Error{};
}

Error Destination::begin() {
  struct stat st;
  if (!temp_[0] && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd_, 0) != 0)
    return fail_errno(Subject::kDestination);
  return Error{};
}

Error Destination::write(const unsigned char *buf, size_t n) { return write_all(fd_, buf, n); }

Error Destination::write_at(off_t offset, const unsigned char *buf, size_t n) {
  while (n > 0) {
    const ssize_t w = pwrite(fd_, buf, n, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail_errno(Subject::kDestination);
    if (w == 0) return fail(Code::kWriteShort, Subject::kDestination);
    buf += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
  return Error{};
}

Error Destination::commit() {
  if (temp_[0] && fsync(fd_) != 0) return fail_errno(Subject::kDestination);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail_errno(Subject::kDestination);
  if (temp_[0]) {
    if (renameat(dir_fd_, temp_, dir_fd_, name_.get()) != 0) return fail_errno(Subject::kDestination);
    // The new file is in place from here on, so a failure to make the
    // rename itself durable cannot be reported as a failure of the call.
    (void)fsync(dir_fd_);
  }
  committed_ = true;
  return Error{};
}

}  // namespace vexan
