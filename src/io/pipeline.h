// The one file pipeline: stages that each buffer ("slot") of a small ring
// goes through in order, a reader, a cipher and a writer, say. One stage is
// the caller's own, driven by acquire and pass; each of the others is a
// function. With a spare CPU and several slots, each function stage runs on
// a thread of its own and the stages overlap; otherwise there is one slot,
// and the function stages run in turns on the caller's thread, inside its
// acquire (the stages before it) and its pass (the stages after it).
//
// A slot belongs to one stage at a time, and a Slot is that stage's only way
// to it: handing it on takes the Slot by value, which leaves the stage's
// own empty (no data, length 0). What a stage needs of a slot after handing
// it on it copies first.
#pragma once

#include "common/error.h"
#include "common/owners.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace vexan {

// spare_cpu: this thread may run on more than one CPU. Not sysconf's
// count, which ignores the affinity mask (and uClibc's reads /proc/stat
// through a FILE that it leaks when memory runs short). An unknown count
// means several.
bool spare_cpu();

// overlap_pays: threads cost tens of microseconds to start, worth it with a
// spare CPU for a length of more than three units or one not known.
bool overlap_pays(bool length_known, uint64_t length, size_t unit);

// One buffer of the ring, as the stage holding it sees it: its bytes,
// their length and whether it is the last slot of the run.
class Slot {
 public:
  Slot() = default;
  Slot(Slot &&other) noexcept { take(other); }
  Slot &operator=(Slot &&other) noexcept {
    take(other);
    return *this;
  }
  Slot(const Slot &) = delete;
  Slot &operator=(const Slot &) = delete;

  explicit operator bool() const { return data_ != nullptr; }
  unsigned char *data() const { return data_; }
  size_t size() const { return size_; }
  size_t len() const { return len_; }
  bool last() const { return last_; }
  // set says what the slot holds for the stages after this one.
  void set(size_t len, bool last) {
    len_ = len;
    last_ = last;
  }

 private:
  friend class Pipeline;
  void take(Slot &other) {
    data_ = other.data_;
    size_ = other.size_;
    len_ = other.len_;
    last_ = other.last_;
    index_ = other.index_;
    other.data_ = nullptr;
    other.size_ = other.len_ = 0;
    other.last_ = false;
  }
  unsigned char *data_ = nullptr;
  size_t size_ = 0, len_ = 0;
  bool last_ = false;
  int index_ = 0;
};

// A function stage: does its work on |slot| (setting what it holds for the
// next stage) and says whether it failed.
using StageFn = Error (*)(void *context, Slot &slot);

struct Stage {
  StageFn fn = nullptr;  // null: the caller's stage
  void *context = nullptr;
};

class Pipeline {
 public:
  static constexpr int kSlots = 3;
  static constexpr int kMaxStages = 3;

  // |stages| in order, |n| of them (at most kMaxStages), exactly one the
  // caller's. They are used until finish.
  Pipeline(const Stage *stages, int n);
  Pipeline(const Pipeline &) = delete;
  Pipeline &operator=(const Pipeline &) = delete;
  // Finishes, should the caller not have.
  ~Pipeline() { finish(); }

  // start allocates one slot of |size| bytes (kNoMemory without it) and,
  // when |overlap| and they can be had, the other slots and a thread for
  // each function stage; otherwise the stages take turns.
  Error start(size_t size, bool overlap);
  bool overlapped() const { return threads_ > 0; }

  // acquire gives the caller's stage its next slot, in order; an empty one
  // when there is none: the last slot has gone by, or a stage failed
  // (finish tells how).
  Slot acquire();
  // pass hands the caller's slot on; the first failure of any stage so far.
  Error pass(Slot slot);
  // fail stops the run with the caller's own failure.
  void fail(const Error &e);
  // finish lets the stages after the caller's complete what was passed,
  // waits for the threads and returns the first failure.
  Error finish();

 private:
  struct Thread {
    Pipeline *pipeline;
    int stage;
    pthread_t id;
  };
  static void *run(void *thread);
  void run_stage(int stage);
  // The slot stage |stage| works on next, once it is its turn; empty when
  // the run stops first. Called with mu_ held.
  bool wait_for(int stage, uint64_t seq);
  Slot slot_at(uint64_t seq);
  void put(int stage, Slot &slot);
  Error run_inline(int from, int to, Slot &slot);
  void record(const Error &e);

  Stage stages_[kMaxStages];
  int n_ = 0, caller_ = 0;
  BulkBuf bufs_[kSlots];
  size_t lens_[kSlots] = {0};
  bool lasts_[kSlots] = {false};
  uint64_t passed_[kMaxStages] = {0};  // slots each stage has handed on
  bool stopped_[kMaxStages] = {false};
  uint64_t caller_seq_ = 0;
  bool ended_ = false;  // the last slot has passed the caller's stage
  bool go_ = false, abort_ = false, finished_ = false;
  Error error_;
  Thread threads_list_[kMaxStages];
  int threads_ = 0;
  pthread_mutex_t mu_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv_ = PTHREAD_COND_INITIALIZER;
};

}  // namespace vexan
