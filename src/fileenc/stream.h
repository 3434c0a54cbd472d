// Streaming a file through a per-chunk step (encryption or decryption) in
// bounded memory. With a spare CPU and enough chunks, reading, the step and
// writing overlap in three threads over three chunk buffers; otherwise they
// take turns over one buffer sized to the work.
#pragma once

#include "common/error.h"
#include "common/owners.h"
#include "fileenc/destination.h"
#include "fileenc/fileio.h"

#include <sys/stat.h>

#include <cstddef>

namespace vexan {

// A multiple of the block size and of the transfer unit.
constexpr size_t kChunk = 8 * kTransferUnit;
constexpr int kChunkBuffers = 3;

// The source of a file call, read to its end: a regular file must end where
// its size said it would when it was opened; anything else readable (a pipe,
// a FIFO, /dev/stdin) is read until it ends, up to kMaxFileLen bytes.
class Source {
 public:
  Source() = default;
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;
  ~Source();

  Error open(const char *path);
  const struct stat &stat() const { return st_; }
  // length_known: a regular file, whose length is its size.
  bool length_known() const { return S_ISREG(st_.st_mode); }
  size_t length() const { return static_cast<size_t>(st_.st_size); }
  size_t delivered() const { return total_; }

  // read delivers up to |n| bytes to |out|; fewer only at the end.
  Error read(unsigned char *out, size_t n, size_t *got);
  // detach reads the rest whole into memory (the destination is about to be
  // truncated in place, and it is this very file).
  Error detach();
  // finish confirms, after the last read, that a regular file neither
  // shrank nor grew while it was read.
  Error finish();

 private:
  int fd_ = -1;
  struct stat st_ = {};
  size_t total_ = 0;
  SecretBuf whole_;
  size_t whole_len_ = 0, whole_pos_ = 0;
};

// ChunkStep transforms the |n| bytes at |buf| in place (n is a multiple of
// 16 but for the last chunk) and sets |*emit| to how many of them to write.
// Steps run in order, one at a time.
using ChunkStep = Error (*)(void *state, unsigned char *buf, size_t n, size_t *emit);

// stream_chunks moves the rest of |src| through |step| to |dst|. Its
// buffers are sized to the source: one of min(chunk, the rounded length)
// when the length is known and small, three chunks when the stages overlap.
Error stream_chunks(Source &src, Destination &dst, ChunkStep step, void *state);

}  // namespace vexan
