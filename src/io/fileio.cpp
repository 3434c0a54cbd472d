#include "io/fileio.h"

#include "common/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexan {

namespace {

// The one read loop: at |offset|, or where the descriptor stands when it
// is negative.
Error read_from(int fd, unsigned char *buf, size_t n, off_t offset, size_t *got, Subject subject) {
  size_t done = 0;
  while (done < n) {
    const size_t want = n - done < kIoUnit ? n - done : kIoUnit;
    const ssize_t r = offset < 0 ? ::read(fd, buf + done, want) : ::pread(fd, buf + done, want, offset);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *got = done;
      return fail_errno(subject);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
    if (offset >= 0) offset += r;
  }
  *got = done;
  return Error{};
}

// The one write loop: at |offset|, or where the descriptor stands when it
// is negative.
Error write_from(int fd, const unsigned char *buf, size_t n, off_t offset) {
  while (n > 0) {
    const size_t want = n < kIoUnit ? n : kIoUnit;
    const ssize_t w = offset < 0 ? ::write(fd, buf, want) : ::pwrite(fd, buf, want, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail_errno(Subject::kDestination);
    if (w == 0) return fail(Code::kWroteNothing, Subject::kDestination);
    buf += w;
    n -= static_cast<size_t>(w);
    if (offset >= 0) offset += w;
  }
  return Error{};
}

}  // namespace

Error read_full(int fd, unsigned char *buf, size_t n, size_t *got, Subject subject) {
  return read_from(fd, buf, n, -1, got, subject);
}

Error pread_full(int fd, unsigned char *buf, size_t n, off_t offset, size_t *got, Subject subject) {
  return read_from(fd, buf, n, offset < 0 ? 0 : offset, got, subject);
}

Error write_all(int fd, const unsigned char *buf, size_t n) { return write_from(fd, buf, n, -1); }

Error pwrite_all(int fd, const unsigned char *buf, size_t n, off_t offset) {
  // As pwrite takes a negative offset.
  if (offset < 0 && n > 0) return fail(Code::kSystem, Subject::kDestination, EINVAL);
  return write_from(fd, buf, n, offset);
}

void WriteBehind::wrote(int fd, size_t n) {
  written_ += n;
  if (written_ - started_ < kWriteBehind) return;
#ifdef SYNC_FILE_RANGE_WRITE
  // Its failure only leaves the work to the fsync that follows.
  (void)sync_file_range(fd, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                        SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
  started_ = written_;
}

// The descriptor a path names when it stands for one the process holds:
// /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N. -1
// otherwise.
int held_descriptor(const char *path) {
  // Most paths are told apart by their first bytes, looked at here without
  // a call (this runs for every source and destination).
  const char *digits = nullptr;
  if (path[0] != '/') return -1;
  if (path[1] == 'd' && path[2] == 'e' && path[3] == 'v' && path[4] == '/') {
    const char *rest = path + 5;
    if (rest[0] == 's' && rest[1] == 't' && rest[2] == 'd') {
      rest += 3;
      return same_text(rest, "in") ? 0 : same_text(rest, "out") ? 1 : same_text(rest, "err") ? 2 : -1;
    }
    if (rest[0] == 'f' && rest[1] == 'd' && rest[2] == '/') digits = rest + 3;
  } else if (path[1] == 'p' && starts_with(path, "/proc/self/fd/")) {
    digits = path + 14;
  }
  if (!digits || !*digits) return -1;
  long n = 0;
  for (const char *p = digits; *p; ++p) {
    if (*p < '0' || *p > '9' || n > 1000000) return -1;
    n = n * 10 + (*p - '0');
  }
  return static_cast<int>(n);
}

Error open_read(const char *path, int *fd, Subject subject, struct stat *st) {
  // A descriptor the process holds is read through, from where it stands
  // (after what the shell or a caller already read), not opened anew.
  const int held = held_descriptor(path);
  *fd = held >= 0 ? fcntl(held, F_DUPFD_CLOEXEC, 3) : ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (*fd < 0) return fail_errno(subject);
  struct stat own;
  if (!st) st = &own;
  Error e;
  if (fstat(*fd, st) != 0)
    e = fail_errno(subject);
  else if (S_ISDIR(st->st_mode))
    e = fail(Code::kSystem, subject, EISDIR);
  // Of a regular file, what is left from there on is its size.
  if (e.ok() && held >= 0 && S_ISREG(st->st_mode)) {
    const off_t at = lseek(*fd, 0, SEEK_CUR);
    if (at > 0) st->st_size = at < st->st_size ? st->st_size - at : 0;
  }
  if (!e.ok()) {
    ::close(*fd);
    *fd = -1;
  }
  return e;
}

}  // namespace vexan
