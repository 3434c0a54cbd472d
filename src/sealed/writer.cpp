/*
 * Passes filled buffers to a destination, on a second thread if start could create one, otherwise
 * inside submit. queued_ and written_ only grow: their difference is how many buffers wait, and
 * each count modulo kSlots picks a slot. With the thread running, mu_ guards the counts, lengths,
 * closing_ and error_, and cv_ wakes both sides. Call start, then next and submit in pairs, then
 * finish.
 */
#include "sealed/writer.h"

namespace vexan {
namespace sealed {
namespace {

constexpr size_t kThreadStack = 128 * 1024;

}  // namespace

Error Writer::start(size_t size, bool overlap) {
  bufs_[0] = SecretBuf(size);
  if (!bufs_[0]) return fail(Code::kNoMemory);
  for (int i = 1; overlap && i < kSlots; ++i) {
    bufs_[i] = SecretBuf(size);
    overlap = static_cast<bool>(bufs_[i]);
  }
  if (overlap) {
    // The writer needs little stack; a small device should not reserve the
    // default megabytes for it.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStack);
    threaded_ = pthread_create(&thread_, &attr, run, this) == 0;
    pthread_attr_destroy(&attr);
  }
  // Without the thread only bufs_[0] is used, so the others are released.
  for (int i = 1; !threaded_ && i < kSlots; ++i) bufs_[i] = SecretBuf();
  return Error{};
}

unsigned char *Writer::next() {
  if (!threaded_) return bufs_[0].get();
  pthread_mutex_lock(&mu_);
  while (error_.ok() && queued_ - written_ >= kSlots) pthread_cond_wait(&cv_, &mu_);
  const bool ok = error_.ok();
  pthread_mutex_unlock(&mu_);
  // With queued_ 5 and written_ 2 the caller waits; once written_ is 3, slot 5 % 3 = 2 is free.
  return ok ? bufs_[queued_ % kSlots].get() : nullptr;
}

Error Writer::submit(size_t n) {
  if (!threaded_) return error_ = dst_->write(bufs_[0].get(), n);
  pthread_mutex_lock(&mu_);
  lens_[queued_ % kSlots] = n;
  ++queued_;
  pthread_cond_broadcast(&cv_);
  const Error e = error_;
  pthread_mutex_unlock(&mu_);
  return e;
}

void *Writer::run(void *self) {
  Writer &w = *static_cast<Writer *>(self);
  pthread_mutex_lock(&w.mu_);
  for (;;) {
    while (w.written_ == w.queued_ && !w.closing_) pthread_cond_wait(&w.cv_, &w.mu_);
    if (w.written_ == w.queued_) break;
    const int slot = static_cast<int>(w.written_ % kSlots);
    const size_t n = w.lens_[slot];
    // Writing without the lock lets the caller fill another slot; this one is not reused until
    // written_ moves.
    pthread_mutex_unlock(&w.mu_);
    const Error e = w.dst_->write(w.bufs_[slot].get(), n);
    pthread_mutex_lock(&w.mu_);
    if (!e.ok()) {
      w.error_ = e;
      pthread_cond_broadcast(&w.cv_);
      break;
    }
    ++w.written_;
    pthread_cond_broadcast(&w.cv_);
  }
  pthread_mutex_unlock(&w.mu_);
  return nullptr;
}

Error Writer::finish() {
  if (!threaded_) return error_;
  pthread_mutex_lock(&mu_);
  closing_ = true;
  pthread_cond_broadcast(&cv_);
  pthread_mutex_unlock(&mu_);
  pthread_join(thread_, nullptr);
  // A later call, such as the destructor's, then returns at once instead of joining twice.
  threaded_ = false;
  return error_;
}

}  // namespace sealed
}  // namespace vexan
