// Writing behind the caller: with a spare CPU, what the caller hands over
// goes to the destination on a thread of its own while the caller reads and
// seals (or opens) the next segment. Bounded: a few buffers of one size,
// reused in turn.
#pragma once

#include "common/error.h"
#include "common/owners.h"
#include "io/destination.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace vexan {
namespace sealed {

class Writer {
 public:
  explicit Writer(Destination *dst) : dst_(dst) {}
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;
  // Waits for the thread, having written what was handed over.
  ~Writer() { finish(); }

  // start allocates the buffers, of |size| bytes each: several and the
  // thread when |overlap| and both can be had, otherwise one, written in
  // turn.
  Error start(size_t size, bool overlap);
  // next returns the buffer to fill, once one is free; null when a write
  // has failed (finish tells how).
  unsigned char *next();
  // submit hands over the first |n| bytes of the buffer next returned.
  Error submit(size_t n);
  // finish waits until everything handed over is written and returns the
  // first write's failure.
  Error finish();

 private:
  static constexpr int kSlots = 3;
  static void *run(void *self);

  Destination *dst_;
  SecretBuf bufs_[kSlots];
  size_t lens_[kSlots] = {0};
  uint64_t queued_ = 0, written_ = 0;
  bool threaded_ = false, closing_ = false;
  Error error_;
  pthread_t thread_;
  pthread_mutex_t mu_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv_ = PTHREAD_COND_INITIALIZER;
};

}  // namespace sealed
}  // namespace vexan
