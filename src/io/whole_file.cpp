#include "io/whole_file.h"

#include "io/destination.h"
#include "io/fileio.h"
#include "io/source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace vexan {
namespace {

// Reads the file open at |fd| to its end into |*out|: a regular file at
// the size |st| gave, more than |cap| bytes refused; anything else into a
// buffer that doubles, never past |cap| + 1 so that a longer input shows.
// Every buffer given up is wiped: the bytes may be a key.
Error read_to_end(int fd, const struct stat &st, size_t cap, WholeEnd end, Whole *out, Subject subject) {
  const bool sized = S_ISREG(st.st_mode);
  if (sized && (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > cap))
    return fail(Code::kTooLarge, subject);
  size_t want = sized ? static_cast<size_t>(st.st_size) : cap < 4096 ? cap + 1 : 4096, len = 0;
  HandedBuf buf(want);
  for (;;) {
    if (!buf) return fail(Code::kNoMemory);
    size_t got = 0;
    Error e = read_full(fd, buf.get() + len, want - len, &got, subject);
    if (!e.ok()) return e;
    len += got;
    if (len > cap) return fail(Code::kTooLarge, subject);
    if (sized || len < want) break;
    const size_t more = want <= cap / 2 ? want * 2 : cap + 1;
    HandedBuf bigger(more);
    if (bigger) std::memcpy(bigger.get(), buf.get(), len);
    buf = static_cast<HandedBuf &&>(bigger);
    want = more;
  }
  if (sized && len != want) return fail(Code::kEndedEarly, subject);
  if (sized && end == WholeEnd::kAtEndChecked) {
    Error e = expect_end(fd, subject);
    if (!e.ok()) return e;
  }
  out->heap = static_cast<HandedBuf &&>(buf);
  out->len = len;
  return Error{};
}

}  // namespace

Error read_whole(const char *path, size_t cap, WholeEnd end, Whole *out, Subject subject, struct stat *seen) {
  // A secret's buffer comes first: nothing is opened when memory is short.
  SecretBuf head;
  if (end == WholeEnd::kAtCap && !(head = SecretBuf(cap))) return fail(Code::kNoMemory);
  struct stat own;
  struct stat &st = seen ? *seen : own;
  st.st_mode = 0;  // until fstat fills it
  int fd = -1;
  Error e = open_read(path, &fd, subject, &st);
  if (!e.ok()) return e;
  if (end != WholeEnd::kAtCap) {
    e = read_to_end(fd, st, cap, end, out, subject);
  } else {
    // As the bytes come: a pipe delivers them in pieces.
    size_t got = 0;
    e = read_full(fd, head.get(), cap, &got, subject);
    if (e.ok()) {
      out->secret = static_cast<SecretBuf &&>(head);
      out->len = got;
    }
  }
  ::close(fd);
  return e;
}

unsigned char *read_file(const char *path, int *size) {
  if (!path || !size) return nullptr;
  Whole whole;
  struct stat st;
  const Error e = read_whole(path, kMaxFileLen, WholeEnd::kAtEnd, &whole, Subject::kSource, &st);
  // Known once the file was looked at, even when the read then fails.
  if (st.st_mode && st.st_size >= 0 && static_cast<unsigned long long>(st.st_size) <= kMaxFileLen)
    *size = static_cast<int>(st.st_size);
  if (!e.ok()) return nullptr;
  *size = static_cast<int>(whole.len);
  return whole.heap.release();
}

Error write_whole(const char *path, const unsigned char *data, size_t len) {
  // The destination is never the source here: nothing is read.
  Destination dst;
  Error e = dst.open(path, nullptr);
  if (e.ok()) e = dst.truncate_in_place();
  if (e.ok()) e = dst.write(data, len);
  if (e.ok()) e = dst.commit();
  return e;
}

int write_file(const char *path, const unsigned char *data, int len) {
  if (!path) return -1;
  return write_whole(path, data, len > 0 ? static_cast<size_t>(len) : 0).ok() ? 0 : -1;
}

}  // namespace vexan
