#include "io/pipeline.h"

#include "common/signals_held.h"

#include <sched.h>

#include <cstring>

namespace vexan {
namespace {

// The stages' threads need little stack; a small device should not reserve
// the default megabytes for each.
constexpr size_t kThreadStack = 128 * 1024;

}  // namespace

bool spare_cpu() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return true;
  // More than one bit set, counted without libc's CPU_COUNT helper.
  unsigned long words[sizeof set / sizeof(unsigned long)];
  std::memcpy(words, &set, sizeof words);
  bool one = false;
  for (unsigned long w : words) {
    if (!w) continue;
    if (one || (w & (w - 1))) return true;
    one = true;
  }
  return false;
}

bool overlap_pays(bool length_known, uint64_t length, size_t unit) {
  return (!length_known || length > 3 * uint64_t{unit}) && spare_cpu();
}

Pipeline::Pipeline(const Stage *stages, int n) : n_(n) {
  for (int i = 0; i < n; ++i) {
    stages_[i] = stages[i];
    if (!stages[i].fn) caller_ = i;
  }
}

Error Pipeline::start(size_t size, bool overlap) {
  bufs_[0] = BulkBuf(size);
  if (!bufs_[0]) return vexan::fail(Code::kNoMemory);
  for (int i = 1; overlap && i < kSlots; ++i) {
    bufs_[i] = BulkBuf(size);
    overlap = static_cast<bool>(bufs_[i]);
  }
  // Turns from the start (one slot, no thread): no thread to tell.
  if (!overlap && !bufs_[1]) return Error{};
  if (overlap) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStack);
    // The stages' threads take no signal: one sent to the process is the
    // caller's, on the thread that knows what it was writing. They are born
    // with the signals held; the caller's own mask comes back after.
    SignalsHeld held;
    for (int i = 0; overlap && i < n_; ++i) {
      if (!stages_[i].fn) continue;
      Thread &t = threads_list_[threads_];
      t.pipeline = this;
      t.stage = i;
      overlap = pthread_create(&t.id, &attr, run, &t) == 0;
      if (overlap) ++threads_;
    }
    pthread_attr_destroy(&attr);
  }
  pthread_mutex_lock(&mu_);
  if (overlap)
    go_ = true;
  else
    abort_ = true;
  pthread_cond_broadcast(&cv_);
  pthread_mutex_unlock(&mu_);
  if (overlap) return Error{};
  // A thread that could not be had: those that started have taken nothing
  // yet. They go, and the stages take turns over one slot.
  for (int i = 0; i < threads_; ++i) pthread_join(threads_list_[i].id, nullptr);
  threads_ = 0;
  abort_ = false;
  for (bool &stopped : stopped_) stopped = false;
  for (int i = 1; i < kSlots; ++i) bufs_[i] = BulkBuf();
  return Error{};
}

void *Pipeline::run(void *thread) {
  Thread &t = *static_cast<Thread *>(thread);
  t.pipeline->run_stage(t.stage);
  return nullptr;
}

bool Pipeline::wait_for(int stage, uint64_t seq) {
  for (;;) {
    if (!error_.ok() || abort_) return false;
    if (go_) {
      const bool free = stage == 0 ? passed_[n_ - 1] + kSlots > seq : passed_[stage - 1] > seq;
      if (free) return true;
      // Nothing more comes: the stage before has stopped, or, for the first
      // stage, the caller's (what it read would go nowhere) or the last
      // (no slot would come free).
      if (stage == 0 ? stopped_[caller_] || stopped_[n_ - 1] : stopped_[stage - 1]) return false;
    }
    pthread_cond_wait(&cv_, &mu_);
  }
}

Slot Pipeline::slot_at(uint64_t seq) {
  Slot slot;
  slot.index_ = threads_ ? static_cast<int>(seq % kSlots) : 0;
  slot.data_ = bufs_[slot.index_].get();
  slot.size_ = bufs_[slot.index_].size();
  slot.len_ = lens_[slot.index_];
  slot.last_ = lasts_[slot.index_];
  return slot;
}

void Pipeline::put(int stage, Slot &slot) {
  lens_[slot.index_] = slot.len_;
  lasts_[slot.index_] = slot.last_;
  ++passed_[stage];
  pthread_cond_broadcast(&cv_);
  Slot gone(static_cast<Slot &&>(slot));
}

void Pipeline::record(const Error &e) {
  pthread_mutex_lock(&mu_);
  if (error_.ok()) error_ = e;
  pthread_cond_broadcast(&cv_);
  pthread_mutex_unlock(&mu_);
}

void Pipeline::run_stage(int stage) {
  for (uint64_t seq = 0;; ++seq) {
    pthread_mutex_lock(&mu_);
    Slot slot;
    const bool ok = wait_for(stage, seq);
    if (ok) slot = slot_at(seq);
    pthread_mutex_unlock(&mu_);
    if (!ok) break;
    const Error e = stages_[stage].fn(stages_[stage].context, slot);
    if (!e.ok()) {
      record(e);
      break;
    }
    const bool last = slot.last();
    pthread_mutex_lock(&mu_);
    put(stage, slot);
    pthread_mutex_unlock(&mu_);
    if (last) break;
  }
  pthread_mutex_lock(&mu_);
  stopped_[stage] = true;
  pthread_cond_broadcast(&cv_);
  pthread_mutex_unlock(&mu_);
}

Error Pipeline::run_inline(int from, int to, Slot &slot) {
  for (int i = from; i < to; ++i) {
    const Error e = stages_[i].fn(stages_[i].context, slot);
    if (!e.ok()) return e;
  }
  return Error{};
}

Slot Pipeline::acquire() {
  if (ended_ || finished_) return Slot{};
  if (!threads_) {
    if (!error_.ok()) return Slot{};
    Slot slot = slot_at(0);
    slot.len_ = 0;
    slot.last_ = false;
    const Error e = run_inline(0, caller_, slot);
    if (e.ok()) return slot;
    record(e);
    return Slot{};
  }
  pthread_mutex_lock(&mu_);
  Slot slot;
  if (wait_for(caller_, caller_seq_)) slot = slot_at(caller_seq_);
  pthread_mutex_unlock(&mu_);
  return slot;
}

Error Pipeline::pass(Slot slot) {
  const bool last = slot.last();
  ++caller_seq_;
  if (last) ended_ = true;
  if (!threads_) {
    const Error e = run_inline(caller_ + 1, n_, slot);
    if (!e.ok()) record(e);
    return error_;
  }
  pthread_mutex_lock(&mu_);
  put(caller_, slot);
  const Error e = error_;
  pthread_mutex_unlock(&mu_);
  return e;
}

void Pipeline::fail(const Error &e) { record(e); }

Error Pipeline::finish() {
  if (finished_) return error_;
  finished_ = true;
  if (threads_) {
    pthread_mutex_lock(&mu_);
    stopped_[caller_] = true;
    pthread_cond_broadcast(&cv_);
    pthread_mutex_unlock(&mu_);
    for (int i = 0; i < threads_; ++i) pthread_join(threads_list_[i].id, nullptr);
  }
  return error_;
}

}  // namespace vexan
