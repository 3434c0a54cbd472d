// Streaming a file through a per-chunk step (encryption or decryption) in
// bounded memory, through the pipeline (io/pipeline.h): a reader, the step
// and a writer. With a spare CPU and enough chunks they overlap in three
// threads over three chunk buffers; otherwise they take turns over one
// buffer sized to the work.
#pragma once

#include "common/error.h"
#include "common/owners.h"
#include "common/progress.h"
#include "io/destination.h"
#include "io/fileio.h"
#include "io/source.h"

#include <cstddef>

namespace vexan {

// One I/O unit: a chunk is one read and one write.
constexpr size_t kChunk = kIoUnit;

// What each chunk goes through: the cipher chain and, when decrypting, how
// many plaintext bytes are still to be written.
struct ChunkCipher {
  CipherCtx ctx;
  size_t left = 0;
};

// ChunkStep transforms the |n| bytes at |buf| in place (n is a multiple of
// 16 but for the last chunk, and |buf| has room for n rounded up to 16) and
// sets |*emit| to how many of them to write. Steps run in order, one at a
// time.
using ChunkStep = Error (*)(ChunkCipher &cipher, unsigned char *buf, size_t n, size_t *emit);

// stream_chunks moves the rest of |src| through |step| to |dst|, the
// |prefix_len| bytes at |prefix| written first (in the same write as the
// first chunk, where it fits). Its buffers are sized to the source: one of
// min(chunk, the rounded length) when the length is known and small, three
// chunks when the stages overlap. |progress| (or null) hears after each
// chunk how much of the source has gone through (what was read of it
// before the call included).
Error stream_chunks(Source &src, Destination &dst, ChunkStep step, ChunkCipher &cipher,
                    const Progress *progress, const unsigned char *prefix = nullptr, size_t prefix_len = 0);

}  // namespace vexan
