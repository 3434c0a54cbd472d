// Whole-buffer transfers through stdio, in pieces of at most one transfer
// unit per library call.
#pragma once

#include "common/owners.h"

#include <cstddef>
#include <cstdio>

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

// close_written closes a file that was written to; false when the final
// flush or the close fails, which means the data did not all arrive.
bool close_written(File f);

// read_file and write_file are the whole-file transfers behind the exported
// readfile and writefile (see vexan.h for their contract).
unsigned char *read_file(const char *path, int *size);
int write_file(const char *path, const unsigned char *data, int len);

}  // namespace vexan
