// Streaming a file through a per-chunk step (encryption or decryption) in
// bounded memory. With a spare CPU, reading, the step and writing overlap in
// three threads over three chunk buffers; otherwise they take turns over one.
#pragma once

#include "common/owners.h"
#include "fileenc/fileio.h"

#include <cstddef>
#include <cstdio>

namespace vexan {

// A multiple of the block size and of the transfer unit.
constexpr size_t kChunk = 8 * kTransferUnit;
constexpr int kChunkBuffers = 3;

// The rest of the source: streamed from the open file, or, when the source
// is also the destination, taken from a copy read whole before the
// destination is opened.
struct Source {
  File file;
  SecretBuf whole;
  size_t pos = 0;

  bool read(unsigned char *out, size_t n);
};

// ChunkStep transforms the |n| bytes at |buf| in place (n is a multiple of
// 16 but for the last chunk) and sets |*emit| to how many of them to write.
// Returns false on failure. Steps run in order, one at a time.
using ChunkStep = bool (*)(void *state, unsigned char *buf, size_t n, size_t *emit);

// The chunk buffers of one call, allocated before the destination is opened:
// the first is needed, the others only let the stages overlap.
struct ChunkBuffers {
  SecretBuf buf[kChunkBuffers];
  ChunkBuffers();
  bool ok() const { return static_cast<bool>(buf[0]); }
};

// stream_chunks moves |total| bytes from |src| through |step| to |dst|.
// Returns false on the first failure of any stage; the destination may then
// hold part of the output.
bool stream_chunks(Source &src, size_t total, FILE *dst, ChunkStep step, void *state, ChunkBuffers &buffers);

}  // namespace vexan
