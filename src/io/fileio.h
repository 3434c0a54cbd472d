// Whole-buffer transfers on file descriptors, in pieces of at most one
// I/O unit per system call. No stdio: no library buffer is left holding
// key bytes or plaintext when a file is closed.
#pragma once

#include "common/error.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace vexan {

constexpr size_t kTransferUnit = 32768;

// The most one read or write asks for: large transfers cost the disk
// fewer requests, and a job of the pipeline is one call.
constexpr size_t kIoUnit = size_t{1} << 20;

// Large writes end on a page of the file: a page under writeback that is
// written again waits for the disk.
constexpr size_t kWritePage = 4096;

// How often a growing file is handed to writeback, so that the final
// fsync waits for the tail only instead of the whole file.
constexpr uint64_t kWriteBehind = uint64_t{8} << 20;

// Files of 2 GiB or more are outside the container's signed 32-bit length.
constexpr size_t kMaxFileLen = 0x7fffffff;

// read_full reads into |buf| until |n| bytes have arrived or the input ends,
// and stores the count in |*got|. Pipes and terminals deliver in pieces;
// this waits for each. Fails only when a read fails.
Error read_full(int fd, unsigned char *buf, size_t n, size_t *got, Subject subject);

// pread_full does the same from |offset| (0 for a negative one), leaving
// where the descriptor stands as it was.
Error pread_full(int fd, unsigned char *buf, size_t n, off_t offset, size_t *got, Subject subject);

// write_all writes the |n| bytes at |buf|, as many calls as the system
// needs: a write that takes fewer bytes than asked is continued, one that
// fails or takes none fails the call. pwrite_all does the same at |offset|.
Error write_all(int fd, const unsigned char *buf, size_t n);
Error pwrite_all(int fd, const unsigned char *buf, size_t n, off_t offset);

// WriteBehind starts writeback (sync_file_range, not waiting) of what was
// written through it each kWriteBehind bytes. Where the system has no such
// call or the file takes none (a pipe, tmpfs) nothing changes.
class WriteBehind {
 public:
  void wrote(int fd, size_t n);

 private:
  uint64_t written_ = 0, started_ = 0;
};

// held_descriptor returns the descriptor |path| names when it stands for one
// the process holds (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N), -1 otherwise.
int held_descriptor(const char *path);

// open_read opens |path| for reading, refusing a directory (EISDIR), and
// stores its fstat in |*st| when one is given. A descriptor the process
// holds is duplicated, so reading starts where it stands; the size of a
// regular file is then what is left of it.
Error open_read(const char *path, int *fd, Subject subject, struct stat *st = nullptr);

}  // namespace vexan
