// What the file calls of the sealed and age formats share: the ends of
// a call, the writer behind the walk, the private temporary that holds
// what a file written in place receives until it has authenticated, and
// opening a sealed file once its first bytes were looked at.
#pragma once

#include "common/error.h"
#include "common/progress.h"
#include "io/destination.h"
#include "io/fileio.h"
#include "io/pipeline.h"
#include "io/source.h"
#include "sealed/engine.h"
#include "sealed/segments.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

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

// The writer, behind the walk: segments are gathered into jobs of about
// one I/O unit, each written in one call (a disk takes fewer, larger
// requests; the threads hand over a sixteenth as often); with a spare CPU,
// each job goes where it is written on a thread of its own while the next
// is read and sealed (or opened).
class Writer final : public SegmentSink {
 public:
  // Writes to |dst|, or to the descriptor |*scratch|.
  explicit Writer(Destination *dst)
      : stages_{{nullptr, nullptr}, {to_destination, dst}}, pipeline_(stages_, 2) {}
  explicit Writer(int *scratch) : stages_{{nullptr, nullptr}, {to_scratch, scratch}}, pipeline_(stages_, 2) {}
  // start: jobs of pieces of up to |size| bytes, overlapped when that pays
  // for |total| bytes (0: not known). A small file's job is sized to it.
  Error start(size_t size, uint64_t total) {
    size_t pieces = (kIoUnit + size - 1) / size;
    if (total && total / size + 2 < pieces) pieces = static_cast<size_t>(total / size) + 2;
    return pipeline_.start(pieces * size, overlap_pays(total != 0, total, pieces * size));
  }
  unsigned char *next(size_t n) override {
    if (slot_ && slot_.size() - used_ < n) {
      // The job is written up to the last page boundary of the file; the
      // rest starts the next job. The writer only reads its slot up to
      // what it was given, so the rest is read from there.
      const size_t keep = (written_ + used_) % kWritePage;
      const unsigned char *rest = slot_.data() + used_ - keep;
      used_ -= keep;
      if (!pass()) return nullptr;
      slot_ = pipeline_.acquire();
      if (slot_) std::memmove(slot_.data(), rest, keep);
      used_ = keep;
    }
    if (!slot_) {
      slot_ = pipeline_.acquire();
      used_ = 0;
    }
    return slot_ ? slot_.data() + used_ : nullptr;
  }
  Error submit(size_t n) override {
    used_ += n;
    return Error{};
  }
  // finish writes the last job and waits for the writing to end.
  Error finish() {
    if (slot_ && used_) pass();
    return pipeline_.finish();
  }

 private:
  static Error to_destination(void *dst, Slot &slot) {
    return static_cast<Destination *>(dst)->write(slot.data(), slot.len());
  }
  static Error to_scratch(void *fd, Slot &slot) {
    Error e = write_all(*static_cast<int *>(fd), slot.data(), slot.len());
    if (e.subject == Subject::kDestination) e.subject = Subject::kNone;
    return e;
  }
  // Hands the job on; false when the writing has failed.
  bool pass() {
    written_ += used_;
    slot_.set(used_, false);
    return pipeline_.pass(static_cast<Slot &&>(slot_)).ok();
  }
  const Stage stages_[2];
  Pipeline pipeline_;
  Slot slot_;
  size_t used_ = 0;
  uint64_t written_ = 0;  // the bytes of the jobs handed on
};

// A private temporary that no name reaches, emptied when it is closed.
struct Scratch {
  int fd = unnamed_temporary();
  ~Scratch() {
    if (fd < 0) return;
    (void)!ftruncate(fd, 0);
    ::close(fd);
  }
};

// copy_in copies what |scratch| holds into |dst|, from its start.
Error copy_in(int scratch, Destination &dst);

// open_opened opens the sealed file (its bytes or their hex text) that
// |bytes| reads from |fd| (it may have peeked at its first bytes, nothing
// skipped) into |dst|, opened by open_ends.
Error open_opened(int fd, Destination &dst, uint64_t total, FdSource &bytes, const Keying &keying,
                  const Progress *progress);

}  // namespace sealed
}  // namespace vexan
