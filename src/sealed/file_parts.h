// What the file calls of the two formats in src/sealed share: the ends of
// a call, when to write behind on a thread, the writer as the walk's sink,
// and opening a sealed file once its first bytes were looked at.
#pragma once

#include "common/error.h"
#include "common/progress.h"
#include "io/destination.h"
#include "sealed/engine.h"
#include "sealed/segments.h"
#include "sealed/writer.h"

#include <unistd.h>

#include <cstdint>

namespace vexan {
namespace sealed {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// open_ends opens the source, its size for progress (0 when unknown), and
// the destination, ready to be written.
Error open_ends(const char *src, const char *dst_path, Fd *in, Destination *dst, uint64_t *total);

// worth_a_thread: writing behind pays from a few segments on, and only
// with a spare CPU (not sysconf's count, which ignores the affinity mask).
bool worth_a_thread(uint64_t total);

// The writer as the walk's sink.
class WriterSink final : public SegmentSink {
 public:
  explicit WriterSink(Writer *writer) : writer_(writer) {}
  unsigned char *next(size_t) override { return writer_->next(); }
  Error submit(size_t n) override { return writer_->submit(n); }

 private:
  Writer *writer_;
};

// A sink that keeps nothing: the segments are only authenticated.
class Discard final : public SegmentSink {
 public:
  explicit Discard(unsigned char *scratch) : scratch_(scratch) {}
  unsigned char *next(size_t) override { return scratch_; }
  Error submit(size_t) override { return Error{}; }

 private:
  unsigned char *scratch_;
};

// open_opened opens the sealed file that |sealed| reads from |in| (which
// may have peeked at its first bytes, nothing skipped) into |dst|, opened by
// open_ends.
Error open_opened(Fd &in, Destination &dst, uint64_t total, FdSource &sealed, const Keying &keying,
                  const Progress *progress);

}  // namespace sealed
}  // namespace vexan
