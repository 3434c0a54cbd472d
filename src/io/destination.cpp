#include "io/destination.h"

#include "common/path.h"
#include "common/text.h"
#include "common/wipe.h"
#include "io/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vexan {

void (*destination_test_hook)(DestinationStep step) = nullptr;

namespace {

// Symbolic links followed before the path is given up, as the kernel does.
constexpr int kMaxLinks = 40;
constexpr int kTempAttempts = 100;
constexpr long kProcSuperMagic = 0x9fa0;

// The temporary file being written, for a signal handler to remove.
std::atomic<bool> g_tracking{false};
std::atomic<int> g_flight_dir{-1};
char g_flight_name[32];

void hook(DestinationStep step) {
  if (destination_test_hook) destination_test_hook(step);
}

Error fail_dst(int err) { return fail(Code::kSystem, Subject::kDestination, err); }

// The umask, which a new file's mode obeys. The status file says it
// without changing it; setting it and back is the fallback where it does
// not (a kernel before 4.7, no /proc).
mode_t current_umask() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[2048];
    size_t got = 0;
    const bool read_ok =
        read_full(fd, reinterpret_cast<unsigned char *>(text), sizeof text - 1, &got, Subject::kNone).ok();
    ::close(fd);
    text[read_ok ? got : 0] = 0;
    for (const char *line = text; *line; ++line) {
      if (!starts_with(line, "\nUmask:")) continue;
      const char *p = line + 7;
      while (*p == '\t' || *p == ' ') ++p;
      mode_t mask = 0;
      for (; *p >= '0' && *p <= '7'; ++p) mask = static_cast<mode_t>(mask << 3 | (*p - '0'));
      return mask;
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
// address and the attempt. O_EXCL settles any collision.
void temp_name(char (&out)[32], int attempt) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  unsigned long long mix = static_cast<unsigned long long>(ts.tv_nsec) ^
                           (static_cast<unsigned long long>(ts.tv_sec) << 30) ^
                           reinterpret_cast<unsigned long long>(&ts) ^
                           (static_cast<unsigned long long>(attempt) * 0x9E3779B97F4A7C15ull);
  mix ^= mix >> 29;
  mix *= 0xBF58476D1CE4E5B9ull;
  mix ^= mix >> 32;
  static constexpr char kPrefix[] = ".vexan-", kSuffix[] = ".tmp";
  static_assert(sizeof kPrefix + 12 + sizeof kSuffix <= sizeof out, "the name fits");
  std::memcpy(out, kPrefix, sizeof kPrefix - 1);
  char *end = put_hex(out + sizeof kPrefix - 1, mix & 0xffffffffffffull, 12);
  std::memcpy(end, kSuffix, sizeof kSuffix);
}

int open_directory(const char *dir) {
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
  // A directory this process may search and write but not list.
  if (fd < 0 && errno == EACCES) fd = ::open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  return fd;
}

}  // namespace

void track_temporaries_for_signals() { g_tracking.store(true); }

void remove_temporary_in_flight() {
  const int dir = g_flight_dir.exchange(-1);
  if (dir >= 0) unlinkat(dir, g_flight_name, 0);
}

Destination::~Destination() {
  if (!committed_) remove_temporary();
  if (fd_ >= 0) ::close(fd_);
  if (old_fd_ >= 0) ::close(old_fd_);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

void Destination::remove_temporary() {
  if (!temp_[0]) return;
  if (g_tracking.load()) g_flight_dir.store(-1);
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
  HeapPtr<char> dir;
  const char *name = nullptr;
  if (!split_path(path, dir, &name)) return fail(Code::kNoMemory);
  if (!name[0]) return fail_dst(EISDIR);
  name_.reset(copy_text(name, std::strlen(name)));
  if (!name_) return fail(Code::kNoMemory);
  dir_fd_ = open_directory(dir.get());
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
      return Error{};
    }
    old_fd_ = openat(dir_fd_, name_.get(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old_fd_ >= 0) {
      if (fstat(old_fd_, &old_) != 0) return fail_errno(Subject::kDestination);
      existed_ = true;
      if (S_ISREG(old_.st_mode)) return Error{};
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
      return S_ISREG(old_.st_mode) ? Error{} : fail_dst(err);
    }
    if (err == ENXIO) {
      // A FIFO without a reader: opened as the shell opens it, waiting.
      struct stat st;
      if (fstatat(dir_fd_, name_.get(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISFIFO(st.st_mode))
        return fail_dst(err);
      fd_ = openat(dir_fd_, name_.get(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) return fail_errno(Subject::kDestination);
      existed_ = true;
      state_ = DestinationState::kInPlace;
      return Error{};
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
  // directory's owner, so that another user cannot point a victim's output
  // elsewhere. The same rule holds here.
  const bool shared = (dir_st.st_mode & S_ISVTX) && (dir_st.st_mode & S_IWOTH);
  if (shared && link_st.st_uid != geteuid() && link_st.st_uid != dir_st.st_uid) return fail_dst(EACCES);
  HeapPtr<char> dir;
  const char *name = nullptr;
  if (!split_path(target, dir, &name)) return fail(Code::kNoMemory);
  if (!name[0]) return fail_dst(EISDIR);
  HeapPtr<char> next(copy_text(name, std::strlen(name)));
  if (!next) return fail(Code::kNoMemory);
  if (name != target) {  // a slash: a directory to go to first
    int fd = openat(dir_fd_, dir.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (fd < 0 && errno == EACCES) fd = openat(dir_fd_, dir.get(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    if (fd < 0) return fail_errno(Subject::kDestination);
    ::close(dir_fd_);
    dir_fd_ = fd;
  }
  name_ = static_cast<HeapPtr<char> &&>(next);
  return Error{};
}

// Another process's descriptor is not this one's to share: the file it
// names is opened anew and written in place, as cp would write it.
Error Destination::open_proc_link() {
  fd_ = openat(dir_fd_, name_.get(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0 || fstat(fd_, &old_) != 0) return fail_errno(Subject::kDestination);
  existed_ = true;
  state_ = DestinationState::kInPlace;
  seekable_ = S_ISREG(old_.st_mode);
  same_as_source_ = seekable_ && source_ && old_.st_dev == source_->st_dev && old_.st_ino == source_->st_ino;
  return Error{};
}

// A regular file the caller may write: replaced when a new file can be
// given its owner and group, written in place otherwise.
Error Destination::decide_for_regular(const struct stat *source) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  const bool can_own =
      old_.st_uid == uid ? (old_.st_gid == gid || uid == 0 || in_group(old_.st_gid)) : uid == 0;
  final_mode_ = old_.st_mode & 07777;
  give_owner_ = old_.st_uid != uid || old_.st_gid != gid;
  if (!can_own) write_old_in_place(source);
  return Error{};
}

Error Destination::create_temporary() {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    temp_name(temp_, attempt);
    fd_ = openat(dir_fd_, temp_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) break;
    const int err = errno;
    temp_[0] = 0;
    if (err != EEXIST) return fail_dst(err);
  }
  if (fd_ < 0) return fail_dst(EEXIST);
  if (g_tracking.load()) {
    std::memcpy(g_flight_name, temp_, sizeof temp_);
    g_flight_dir.store(dir_fd_);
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

Error Destination::write(const unsigned char *buf, size_t n) { return write_all(fd_, buf, n); }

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
  unsigned char buf[kTransferUnit / 4];
  Error e;
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) e = fail_errno(Subject::kDestination);
    if (n <= 0) break;
    e = write_all(fd, buf, static_cast<size_t>(n));
    if (!e.ok()) break;
    at += n;
  }
  wipe(buf, sizeof buf);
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

Error Destination::commit() {
  if (!temp_[0]) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && !held_) return fail_errno(Subject::kDestination);
    committed_ = true;
    return Error{};
  }
  // Complete and on stable storage before anyone but this process may see
  // it: then its mode and owner, and the rename.
  if (fsync(fd_) != 0 || fchmod(fd_, final_mode_) != 0) return fail_errno(Subject::kDestination);
  if (give_owner_) {
    if (fchown(fd_, old_.st_uid, old_.st_gid) != 0) return fail_errno(Subject::kDestination);
    // chown clears the set-user-ID and set-group-ID bits.
    if ((final_mode_ & (S_ISUID | S_ISGID)) && fchmod(fd_, final_mode_) != 0)
      return fail_errno(Subject::kDestination);
  }
  Error e = existing_ == OnExisting::kRefuse ? Error{} : recheck_name();
  if (e.ok()) e = put_temporary_in_place();
  if (!e.ok()) return e;
  if (g_tracking.load()) g_flight_dir.store(-1);
  // A link or a copy leaves the temporary to remove; a rename took it.
  if ((existing_ == OnExisting::kRefuse || copied_in_place_) && unlinkat(dir_fd_, temp_, 0) != 0 &&
      errno != ENOENT) {
    // The new file is in place, and also still under the temporary name.
    left_errno_ = errno;
    std::memcpy(left_, temp_, sizeof left_);
  }
  temp_[0] = 0;
  committed_ = true;
  // The new file is in place from here on, so a failure to make that
  // durable, or to close, cannot be reported as a failure of the call.
  (void)fsync(dir_fd_);
  return Error{};
}

}  // namespace vexan
