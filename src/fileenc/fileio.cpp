#include "fileenc/fileio.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vexan {

bool read_exact(FILE *f, unsigned char *buf, size_t n) {
  while (n > 0) {
    const size_t want = n < kTransferUnit ? n : kTransferUnit;
    const size_t got = std::fread(buf, 1, want, f);
    if (got == 0) return false;
    buf += got;
    n -= got;
  }
  return true;
}

bool write_all(FILE *f, const unsigned char *buf, size_t n) {
  while (n > 0) {
    const size_t want = n < kTransferUnit ? n : kTransferUnit;
    const size_t put = std::fwrite(buf, 1, want, f);
    if (put == 0) return false;
    buf += put;
    n -= put;
  }
  return true;
}

FILE *open_unbuffered(const char *path, const char *mode) {
  FILE *f = std::fopen(path, mode);
  if (f && std::setvbuf(f, nullptr, _IONBF, 0) != 0) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

bool close_written(File f) {
  const bool flushed = std::fflush(f.get()) == 0 && !std::ferror(f.get());
  return std::fclose(f.release()) == 0 && flushed;
}

unsigned char *read_file(const char *path, int *size) {
  struct stat st;
  std::memset(&st, 0, sizeof st);
  if (!path || !size || stat(path, &st) != 0 || st.st_size < 0 || st.st_size > INT_MAX) return nullptr;
  *size = static_cast<int>(st.st_size);
  const size_t len = static_cast<size_t>(st.st_size);
  // One byte at least, so that an empty file gives a buffer too.
  auto *buf = static_cast<unsigned char *>(std::calloc(len ? len : 1, 1));
  if (!buf) return nullptr;
  File f(open_unbuffered(path, "r"));
  if (!f || !read_exact(f.get(), buf, len)) {
    // The bytes read so far may be a key.
    OPENSSL_cleanse(buf, len);
    std::free(buf);
    return nullptr;
  }
  return buf;
}

int write_file(const char *path, const unsigned char *data, int len) {
  if (!path) return -1;
  File f(open_unbuffered(path, "w"));
  if (!f) return -1;
  const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
  if (!write_all(f.get(), data, n)) return -1;
  return close_written(std::move(f)) ? 0 : -1;
}

}  // namespace vexan
