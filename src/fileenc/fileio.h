// Whole-buffer transfers through stdio, in pieces of at most one transfer
// unit per library call.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

namespace vexan {

constexpr size_t kTransferUnit = 32768;

// read_exact reads exactly |n| bytes; false when the file ends or fails first.
bool read_exact(FILE *f, unsigned char *buf, size_t n);

// write_all writes |n| bytes; false when a write accepts nothing.
bool write_all(FILE *f, const unsigned char *buf, size_t n);

// open_unbuffered opens a file without a stdio buffer: the bytes go straight
// between the caller's memory and the file, so no library buffer is left
// holding key bytes or plaintext when the file is closed.
FILE *open_unbuffered(const char *path, const char *mode);

struct FileCloser {
  void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// close_written closes a file that was written to; false when the final
// flush or the close fails, which means the data did not all arrive.
bool close_written(File f);

}  // namespace vexan
