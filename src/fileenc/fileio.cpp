/*
 * Moves whole buffers through raw read, write and pwrite calls, repeating each until the full
 * count is done; a call interrupted by a signal is simply retried, and other failures come back as
 * an Error.
 */
#include "fileenc/fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vexan {

Error read_full(int fd, unsigned char *buf, size_t n, size_t *got, Subject subject) {
  size_t done = 0;
  while (done < n) {
    // For n = 70000 the requests are 32768, 32768 and 4464 bytes if each is met in full.
    const size_t want = n - done < kTransferUnit ? n - done : kTransferUnit;
    const ssize_t r = ::read(fd, buf + done, want);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *got = done;
      return fail_errno(subject);
    }
    // End of input is not an error: the caller must compare *got with n.
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *got = done;
  return Error{};
}

Error write_all(int fd, const unsigned char *buf, size_t n) {
  while (n > 0) {
    const size_t want = n < kTransferUnit ? n : kTransferUnit;
    const ssize_t w = ::write(fd, buf, want);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail_errno(Subject::kDestination);
    // Without this, n would never shrink and the loop would spin.
    if (w == 0) return fail(Code::kWroteNothing, Subject::kDestination);
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return Error{};
}

// Leaves the descriptor's file position alone, so a later write_all continues where the last one
// stopped.
Error pwrite_all(int fd, const unsigned char *buf, size_t n, off_t offset) {
  while (n > 0) {
    const size_t want = n < kTransferUnit ? n : kTransferUnit;
    const ssize_t w = ::pwrite(fd, buf, want, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail_errno(Subject::kDestination);
    if (w == 0) return fail(Code::kWroteNothing, Subject::kDestination);
    buf += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
  return Error{};
}

Error open_read(const char *path, int *fd, Subject subject, struct stat *st) {
  *fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (*fd < 0) return fail_errno(subject);
  struct stat own;
  if (!st) st = &own;
  Error e;
  // Opening a directory read-only succeeds, so the type is checked here; the error is captured
  // before close can change errno.
  if (fstat(*fd, st) != 0)
    e = fail_errno(subject);
  else if (S_ISDIR(st->st_mode))
    e = fail(Code::kSystem, subject, EISDIR);
  if (!e.ok()) {
    ::close(*fd);
    *fd = -1;
  }
  return e;
}

}  // namespace vexan
