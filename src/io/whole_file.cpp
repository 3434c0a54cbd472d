#include "io/whole_file.h"

#include "io/destination.h"
#include "io/fileio.h"
#include "io/source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace vexan {
namespace {

// How much of a file to read, once it is open: |*want| bytes for a secret
// or a regular file, and whether the buffer grows to the end (anything
// else read whole).
Error plan(const struct stat &st, size_t cap, WholeEnd end, size_t *want, bool *grow, Subject subject) {
  *grow = false;
  *want = cap;
  if (end == WholeEnd::kAtCap) return Error{};
  if (!S_ISREG(st.st_mode)) {
    *grow = true;
    *want = cap < 4096 ? cap + 1 : 4096;
    return Error{};
  }
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > cap)
    return fail(Code::kTooLarge, subject);
  *want = static_cast<size_t>(st.st_size);
  return Error{};
}

// What is checked after the last read: a regular file read whole ended at
// its size, and (kAtEndChecked) holds nothing more.
Error check_end(int fd, const struct stat &st, WholeEnd end, size_t len, Subject subject) {
  if (end == WholeEnd::kAtCap || !S_ISREG(st.st_mode)) return Error{};
  if (len != static_cast<size_t>(st.st_size)) return fail(Code::kEndedEarly, subject);
  return end == WholeEnd::kAtEndChecked ? expect_end(fd, subject) : Error{};
}

}  // namespace

Error read_whole(const char *path, size_t cap, WholeEnd end, Whole *out, Subject subject, struct stat *seen) {
  // A secret's buffer comes first: nothing is opened when memory is short.
  if (end == WholeEnd::kAtCap && !(out->secret = SecretBuf(cap))) return fail(Code::kNoMemory);
  struct stat own;
  struct stat &st = seen ? *seen : own;
  st.st_mode = 0;  // until fstat fills it
  int fd = -1;
  Error e = open_read(path, &fd, subject, &st);
  if (!e.ok()) {
    out->secret = SecretBuf();
    return e;
  }
  size_t want = 0, len = 0;
  bool grow = false;
  e = plan(st, cap, end, &want, &grow, subject);
  if (e.ok() && end != WholeEnd::kAtCap) out->heap = HandedBuf(want);
  // As the bytes come: a pipe delivers them in pieces. Read to its end, an
  // input grows the buffer by doubling, never past |cap| + 1 so that a
  // longer one shows; every buffer given up is wiped, the bytes may be a key.
  while (e.ok()) {
    unsigned char *buf = out->secret ? out->secret.get() : out->heap.get();
    if (!buf) {
      e = fail(Code::kNoMemory);
      break;
    }
    size_t got = 0;
    e = read_full(fd, buf + len, want - len, &got, subject);
    len += got;
    if (e.ok() && len > cap) e = fail(Code::kTooLarge, subject);
    if (!e.ok() || !grow || len < want) break;
    const size_t more = want <= cap / 2 ? want * 2 : cap + 1;
    HandedBuf bigger(more);
    if (bigger) std::memcpy(bigger.get(), buf, len);
    out->heap = static_cast<HandedBuf &&>(bigger);
    want = more;
  }
  if (e.ok()) e = check_end(fd, st, end, len, subject);
  ::close(fd);
  if (e.ok()) {
    out->len = len;
  } else {
    out->secret = SecretBuf();
    out->heap = HandedBuf();
  }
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
