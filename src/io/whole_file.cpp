#include "io/whole_file.h"

#include "common/owners.h"
#include "io/destination.h"
#include "io/fileio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace vexan {
namespace {

// Reads an input of unknown length (a pipe, a FIFO, /dev/stdin) to its end
// into a buffer that grows by doubling; the bytes may be a key, so every
// buffer given up is wiped first.
unsigned char *read_to_end(int fd, int *size) {
  size_t cap = 4096, len = 0;
  HandedBuf buf(cap);
  for (;;) {
    if (!buf) return nullptr;
    size_t got = 0;
    if (!read_full(fd, buf.get() + len, cap - len, &got, Subject::kSource).ok()) return nullptr;
    len += got;
    if (len > kMaxFileLen) return nullptr;
    if (len < cap) break;
    HandedBuf bigger(cap * 2);
    if (bigger) std::memcpy(bigger.get(), buf.get(), len);
    buf = static_cast<HandedBuf &&>(bigger);
    cap *= 2;
  }
  *size = static_cast<int>(len);
  return buf.release();
}

}  // namespace

unsigned char *read_file(const char *path, int *size) {
  struct stat st;
  std::memset(&st, 0, sizeof st);
  if (!path || !size || stat(path, &st) != 0 || st.st_size < 0 || st.st_size > INT_MAX) return nullptr;
  *size = static_cast<int>(st.st_size);
  int fd = -1;
  if (!open_read(path, &fd, Subject::kSource, &st).ok()) return nullptr;
  // Standard input held open reads from where it stands: what is left.
  if (S_ISREG(st.st_mode)) *size = static_cast<int>(st.st_size);
  unsigned char *out = nullptr;
  if (!S_ISREG(st.st_mode)) {
    out = read_to_end(fd, size);
  } else {
    // One byte at least, so that an empty file gives a buffer too.
    const size_t len = static_cast<size_t>(st.st_size);
    HandedBuf buf(len);
    size_t got = 0;
    if (buf && read_full(fd, buf.get(), len, &got, Subject::kSource).ok() && got == len) out = buf.release();
  }
  ::close(fd);
  return out;
}

int write_file(const char *path, const unsigned char *data, int len) {
  if (!path) return -1;
  // The destination is never the source here: nothing is read.
  Destination dst;
  Error e = dst.open(path, nullptr);
  if (e.ok()) e = dst.truncate_in_place();
  if (e.ok()) e = dst.write(data, len > 0 ? static_cast<size_t>(len) : 0);
  if (e.ok()) e = dst.commit();
  return e.ok() ? 0 : -1;
}

}  // namespace vexan
