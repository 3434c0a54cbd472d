// Whole-buffer transfers on file descriptors, in pieces of at most one
// transfer unit per system call. No stdio: no library buffer is left holding
// key bytes or plaintext when a file is closed.
#pragma once

#include "common/error.h"

#include <cstddef>

namespace vexan {

constexpr size_t kTransferUnit = 32768;

// Files of 2 GiB or more are outside the container's signed 32-bit length.
constexpr size_t kMaxFileLen = 0x7fffffff;

// read_full reads into |buf| until |n| bytes have arrived or the input ends,
// and stores the count in |*got|. Pipes and terminals deliver in pieces;
// this waits for each. Fails only when a read fails.
Error read_full(int fd, unsigned char *buf, size_t n, size_t *got, Subject subject);

// write_all writes the |n| bytes at |buf|. A write that fails or accepts
// nothing fails the call.
Error write_all(int fd, const unsigned char *buf, size_t n);

// open_read opens |path| for reading, refusing a directory (EISDIR).
Error open_read(const char *path, int *fd, Subject subject);

// read_file and write_file are the whole-file transfers behind the exported
// readfile and writefile (see vexan.h for their contract).
unsigned char *read_file(const char *path, int *size);
int write_file(const char *path, const unsigned char *data, int len);

}  // namespace vexan
