// A destination: its final name looked at once (links followed by hand,
// the sharing rules of sticky directories), the states after that, the
// temporary file, and putting it in place.
#include "io/destination.h"

#include "common/path.h"
#include "common/signals_held.h"
#include "common/text.h"
#include "common/wipe.h"
#include "io/destination_steps.h"
#include "io/file_access.h"
#include "io/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

// FAT and exFAT keep a file's directory entry (first cluster, size) with
// the file, not with its directory: a rename over an existing name rewrites
// that entry when the renamed file is written back (a new name gets a whole
// entry in the directory), so a cut after the directory's flush alone
// leaves the name on the old file's freed clusters. Elsewhere the
// directory's flush covers the rename, and a second flush of the file
// costs a cache flush (3 ms a small file on ext4). Unknown: flush.
bool entry_kept_with_file(int dir_fd) {
  constexpr long kFat = 0x4d44, kExfat = 0x2011bab0;
  struct statfs fs;
  return fstatfs(dir_fd, &fs) != 0 || static_cast<long>(fs.f_type) == kFat ||
         static_cast<long>(fs.f_type) == kExfat;
}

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

// Symbolic links followed before the path is given up, as the kernel does.
constexpr int kMaxLinks = 40;
constexpr long kProcSuperMagic = 0x9fa0;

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

// open_directory opens |dir| (relative to |at|) as a directory: for reading,
// or, where this process may search and write it but not list it, as a path.
int open_directory(int at, const char *dir) {
  int fd = openat(at, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
  if (fd < 0 && errno == EACCES) fd = openat(at, dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  return fd;
}

// In a sticky directory others may write (world- or group-writable), only
// the directory's owner may do as it likes with the files of others: the
// rest may not open another user's regular file or FIFO there for writing
// (the kernel's fs.protected_regular=2 and fs.protected_fifos=2), nor follow
// another user's link there, so that nobody else can choose where a
// caller's output lands. |euid| is the caller's.
bool refused_in_sticky(const struct stat &dir, const struct stat &file, uid_t euid) {
  const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & (S_IWOTH | S_IWGRP));
  return shared && file.st_uid != euid && file.st_uid != dir.st_uid;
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
  if (state_ == DestinationState::kReplaced && !copied_in_place_ && entry_kept_with_file(dir_fd_))
    (void)fsync(fd_);
  (void)fsync(dir_fd_);
  return Error{};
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
