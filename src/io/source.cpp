/*
 * Delivers a file's bytes in pieces and checks afterwards that a regular file still has the size
 * seen when it was opened. Once open has run, read_rest_into_memory or spool can change where the
 * bytes come from, and read then goes on from memory or from the temporary file. total_ counts
 * what was delivered and bounds each further read, so finish makes sense only after the last one.
 */
#include "io/source.h"

#include "io/fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vexan {
namespace {

constexpr size_t kSpoolBuffer = 4 * kTransferUnit;

}  // namespace

int unnamed_temporary() {
  const char *dir = std::getenv("TMPDIR");
  if (!dir || !dir[0]) dir = "/tmp";
#ifdef O_TMPFILE
  // Only the errors that mean O_TMPFILE is not supported lead on to mkstemp; EISDIR comes from
  // kernels that do not know the flag and see a directory opened for writing. Others, such as
  // EACCES, go straight back.
  const int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
  static constexpr char kName[] = "/.vexan-spool-XXXXXX";
  const size_t len = std::strlen(dir);
  HeapPtr<char> path(static_cast<char *>(std::malloc(len + sizeof kName)));
  if (!path) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(path.get(), dir, len);
  std::memcpy(path.get() + len, kName, sizeof kName);
  const int made = mkstemp(path.get());
  if (made < 0) return made;
  ::unlink(path.get());
  // Not handed to a program the host runs (O_TMPFILE's is O_CLOEXEC too).
  fcntl(made, F_SETFD, FD_CLOEXEC);
  return made;
}

Source::~Source() {
  if (fd_ >= 0) ::close(fd_);
}

Error Source::open(const char *path) {
  Error e = open_read(path, &fd_, Subject::kSource, &st_);
  if (!e.ok()) return e;
  sized_ = S_ISREG(st_.st_mode);
  if (sized_ && (st_.st_size < 0 || static_cast<unsigned long long>(st_.st_size) > kMaxFileLen))
    return fail(Code::kTooLarge, Subject::kSource);
  return Error{};
}

Error Source::read(unsigned char *out, size_t n, size_t *got) {
  *got = 0;
  if (whole_) {
    const size_t left = whole_len_ - whole_pos_;
    *got = n < left ? n : left;
    if (*got) std::memcpy(out, whole_.get() + whole_pos_, *got);
    whole_pos_ += *got;
    total_ += *got;
    return Error{};
  }
  // A regular file is read to its size, and finish() looks beyond; anything
  // else until it ends, one byte past the limit telling that it is too large.
  const size_t limit = length_known() ? length() : kMaxFileLen + 1;
  const size_t want = n < limit - total_ ? n : limit - total_;
  Error e = read_full(fd_, out, want, got, Subject::kSource);
  if (!e.ok()) return e;
  total_ += *got;
  if (total_ > kMaxFileLen) return fail(Code::kTooLarge, Subject::kSource);
  return Error{};
}

Error Source::read_rest_into_memory() {
  const size_t left = length() - total_;
  SecretBuf whole(left);
  if (!whole) return fail(Code::kNoMemory);
  size_t got = 0;
  Error e = read_full(fd_, whole.get(), left, &got, Subject::kSource);
  if (!e.ok()) return e;
  if (got != left) return fail(Code::kEndedEarly, Subject::kSource);
  e = expect_end(fd_, Subject::kSource);
  if (!e.ok()) return e;
  // Set only after both checks: from here on read copies from whole_, and finish has nothing left
  // to check.
  whole_ = static_cast<SecretBuf &&>(whole);
  whole_len_ = left;
  return Error{};
}

Error Source::spool() {
  SecretBuf buf(kSpoolBuffer);
  if (!buf) return fail(Code::kNoMemory);
  const int fd = unnamed_temporary();
  if (fd < 0) return fail_errno(Subject::kNone);
  Error e;
  for (;;) {
    size_t got = 0;
    e = read(buf.get(), kSpoolBuffer, &got);
    if (e.ok()) e = write_all(fd, buf.get(), got);
    if (!e.ok() || got < kSpoolBuffer) break;
  }
  // The file written here is the temporary one, so its failure must not be blamed on the caller's
  // destination.
  if (e.subject == Subject::kDestination) e.subject = Subject::kNone;
  if (e.ok() && lseek(fd, 0, SEEK_SET) != 0) e = fail_errno(Subject::kNone);
  if (!e.ok()) {
    ::close(fd);
    return e;
  }
  ::close(fd_);
  fd_ = fd;
  // Delivery starts over from the temporary file: after 10 spooled bytes length() is 10 and
  // delivered() is 0. Nothing may be read before spool, as total_ would then count bytes that file
  // lacks.
  st_.st_size = static_cast<off_t>(total_);
  total_ = 0;
  sized_ = spooled_ = true;
  return Error{};
}

Error Source::finish() {
  if (!length_known() || whole_) return Error{};
  if (total_ < length()) return fail(Code::kEndedEarly, Subject::kSource);
  // A spooled input was already read to its end, so only a file read directly is probed for
  // growth.
  return spooled_ ? Error{} : expect_end(fd_, Subject::kSource);
}

Error expect_end(int fd, Subject subject) {
  unsigned char probe;
  size_t got = 0;
  Error e = read_full(fd, &probe, 1, &got, subject);
  if (!e.ok()) return e;
  return got != 0 ? fail(Code::kGrew, subject) : Error{};
}

Error probe_source(const char *path) {
  Source src;
  return src.open(path);
}

}  // namespace vexan
