// The first half of a destination's open: the final name looked at once,
// links followed by hand, and the sharing rules of sticky directories.
#include "io/name_lookup.h"

#include "common/path.h"
#include "io/destination.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vexan {
namespace {

// Symbolic links followed before the path is given up, as the kernel does.
constexpr int kMaxLinks = 40;
constexpr long kProcSuperMagic = 0x9fa0;

Error fail_dst(int err) { return fail(Code::kSystem, Subject::kDestination, err); }

// The number a /proc/PID/fd entry is named by, -1 for any other name.
int descriptor_number(const char *name) {
  if (!*name) return -1;
  long n = 0;
  for (const char *p = name; *p; ++p) {
    if (*p < '0' || *p > '9' || n > 1000000) return -1;
    n = n * 10 + (*p - '0');
  }
  return static_cast<int>(n);
}

// Whether |dir_fd| is this process's own descriptor table in /proc (as
// /proc/self/fd, /proc/PID/fd or /proc/thread-self/fd names it).
bool own_descriptor_table(int dir_fd) {
  struct stat dir, own;
  if (fstat(dir_fd, &dir) != 0) return false;
  static const char *const kTables[] = {"/proc/self/fd", "/proc/thread-self/fd"};
  for (const char *table : kTables)
    if (stat(table, &own) == 0 && own.st_dev == dir.st_dev && own.st_ino == dir.st_ino) return true;
  return false;
}

}  // namespace

int open_directory(int at, const char *dir) {
  int fd = openat(at, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
  if (fd < 0 && errno == EACCES) fd = openat(at, dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  return fd;
}

bool refused_in_sticky(const struct stat &dir, const struct stat &file, uid_t euid) {
  const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & (S_IWOTH | S_IWGRP));
  return shared && file.st_uid != euid && file.st_uid != dir.st_uid;
}

uid_t Destination::euid() {
  if (!euid_known_) {
    euid_ = geteuid();
    euid_known_ = true;
  }
  return euid_;
}

// The sharing rule for a regular file or FIFO at the name.
Error Destination::check_sharing(const struct stat &file) {
  if (!S_ISREG(file.st_mode) && !S_ISFIFO(file.st_mode)) return Error{};
  // This process's own file is never refused: the directory is looked at
  // only for another's.
  const uid_t me = euid();
  if (file.st_uid == me) return Error{};
  if (!dir_known_) {
    if (fstat(dir_fd_, &dir_) != 0) return fail_errno(Subject::kDestination);
    dir_known_ = true;
  }
  if (refused_in_sticky(dir_, file, me)) return fail(Code::kSharedSticky, Subject::kDestination, EACCES);
  return Error{};
}

// Looks at the final name once, following links by hand, and ends with the
// regular file there open (old_fd_, old_), nothing there, or the state
// decided (in place, refused).
Error Destination::look_at_name(OnExisting existing) {
  for (int hop = 0;; ++hop) {
    if (existing != OnExisting::kReplace) {
      if (fstatat(dir_fd_, name_.get(), &old_, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Error{} : fail_errno(Subject::kDestination);
      if (existing == OnExisting::kRefuse) return fail_dst(EEXIST);
      if (S_ISDIR(old_.st_mode)) return fail_dst(EISDIR);
      if (!S_ISREG(old_.st_mode)) return fail(Code::kNotRegular, Subject::kDestination);
      existed_ = true;
      return check_sharing(old_);
    }
    old_fd_ = openat(dir_fd_, name_.get(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old_fd_ >= 0) {
      if (fstat(old_fd_, &old_) != 0) return fail_errno(Subject::kDestination);
      existed_ = true;
      Error e = check_sharing(old_);
      if (!e.ok() || S_ISREG(old_.st_mode)) return e;
      // A device or a FIFO with a reader: written in place, blocking.
      fd_ = old_fd_;
      old_fd_ = -1;
      const int flags = fcntl(fd_, F_GETFL);
      if (flags == -1 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == -1)
        return fail_errno(Subject::kDestination);
      state_ = DestinationState::kInPlace;
      seekable_ = lseek(fd_, 0, SEEK_CUR) != static_cast<off_t>(-1);
      return Error{};
    }
    const int err = errno;
    if (err == ENOENT) return Error{};
    if (err == ETXTBSY) {
      // A program being run: it can still be replaced, never written.
      old_fd_ = openat(dir_fd_, name_.get(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (old_fd_ < 0 || fstat(old_fd_, &old_) != 0) return fail_errno(Subject::kDestination);
      existed_ = true;
      return S_ISREG(old_.st_mode) ? check_sharing(old_) : fail_dst(err);
    }
    if (err == ENXIO) {
      // A FIFO without a reader: opened as the shell opens it, waiting. The
      // rule is checked before the wait and on what was opened.
      struct stat st;
      if (fstatat(dir_fd_, name_.get(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISFIFO(st.st_mode))
        return fail_dst(err);
      Error e = check_sharing(st);
      if (!e.ok()) return e;
      fd_ = openat(dir_fd_, name_.get(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0 || fstat(fd_, &st) != 0) return fail_errno(Subject::kDestination);
      existed_ = true;
      state_ = DestinationState::kInPlace;
      return check_sharing(st);
    }
    if (err != ELOOP) return fail_dst(err);
    if (hop == kMaxLinks) return fail_dst(ELOOP);
    Error e = follow_link();
    if (!e.ok() || state_ == DestinationState::kInPlace) return e;
  }
}

// Moves dir_fd_ and name_ to where the link at the name points. The link is
// opened itself (O_PATH), so its owner and its target are read from the
// one inode looked at, whatever the name holds a moment later.
Error Destination::follow_link() {
#ifdef O_PATH
  const int link = openat(dir_fd_, name_.get(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (link < 0) return fail_errno(Subject::kDestination);
  struct stat link_st, dir_st;
  char target[4096];
  ssize_t n = -1;
  int err = 0;
  bool gone = false;  // no longer a link: the name is looked at again
  if (fstat(link, &link_st) != 0 || fstat(dir_fd_, &dir_st) != 0)
    err = errno;
  else if (!S_ISLNK(link_st.st_mode))
    gone = true;
  else if ((n = readlinkat(link, "", target, sizeof target)) < 0)
    err = errno;
  ::close(link);
  if (gone) return Error{};
  if (err) return fail_dst(err);
#else
  struct stat link_st, dir_st;
  char target[4096];
  if (fstatat(dir_fd_, name_.get(), &link_st, AT_SYMLINK_NOFOLLOW) != 0 || fstat(dir_fd_, &dir_st) != 0)
    return fail_errno(Subject::kDestination);
  const ssize_t n = readlinkat(dir_fd_, name_.get(), target, sizeof target);
  if (n < 0) return fail_errno(Subject::kDestination);
#endif
  // A link of /proc (/proc/PID/fd/N, /dev/stdin's target) names an open
  // file, not a path: it is opened as it stands and written in place.
  struct statfs fs;
  if (fstatfs(dir_fd_, &fs) == 0 && fs.f_type == kProcSuperMagic) return open_proc_link();
  if (static_cast<size_t>(n) == sizeof target) return fail_dst(ENAMETOOLONG);
  target[n] = 0;
  // The kernel refuses to follow a link in a sticky, world-writable
  // directory (/tmp) that belongs neither to the follower nor to the
  // directory's owner (fs.protected_symlinks), so that another user cannot
  // point a victim's output elsewhere. The same rule holds here.
  if ((dir_st.st_mode & S_IWOTH) && refused_in_sticky(dir_st, link_st, euid())) return fail_dst(EACCES);
  HeapPtr<char> dir;
  const char *name = nullptr;
  if (!split_path(target, dir, &name)) return fail(Code::kNoMemory);
  if (!name[0]) return fail_dst(EISDIR);
  HeapPtr<char> next(copy_text(name, std::strlen(name)));
  if (!next) return fail(Code::kNoMemory);
  if (name != target) {  // a slash: a directory to go to first
    const int fd = open_directory(dir_fd_, dir.get());
    if (fd < 0) return fail_errno(Subject::kDestination);
    ::close(dir_fd_);
    dir_fd_ = fd;
    dir_known_ = false;
  }
  name_ = static_cast<HeapPtr<char> &&>(next);
  return Error{};
}

// An entry of this process's own descriptor table, however the path reached
// it (/dev//stdout, /dev/fd//1, /proc/thread-self/fd/1), is that descriptor:
// written through, as the shell opened it (`>>` appends). Another process's
// descriptor is not this one's to share: the file it names is opened anew
// and written in place, as cp would write it.
Error Destination::open_proc_link() {
  const int own = own_descriptor_table(dir_fd_) ? descriptor_number(name_.get()) : -1;
  fd_ = own >= 0 ? fcntl(own, F_DUPFD_CLOEXEC, 3)
                 : openat(dir_fd_, name_.get(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0 || fstat(fd_, &old_) != 0) return fail_errno(Subject::kDestination);
  existed_ = true;
  held_ = own >= 0;
  state_ = DestinationState::kInPlace;
  seekable_ = !held_ && S_ISREG(old_.st_mode);
  same_as_source_ =
      S_ISREG(old_.st_mode) && source_ && old_.st_dev == source_->st_dev && old_.st_ino == source_->st_ino;
  return Error{};
}

}  // namespace vexan
