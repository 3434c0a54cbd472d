#include "fileenc/stream.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

namespace vexan {

bool Source::read(unsigned char *out, size_t n) {
  if (file) return read_exact(file.get(), out, n);
  std::memcpy(out, whole.get() + pos, n);
  pos += n;
  return true;
}

ChunkBuffers::ChunkBuffers() {
  for (SecretBuf &b : buf) b = SecretBuf(kChunk);
}

namespace {

// Threads cost tens of microseconds to start: worth it from a few chunks on.
constexpr size_t kMinChunksToOverlap = 4;
constexpr size_t kThreadStack = 128 * 1024;

size_t chunk_len(size_t total, size_t seq) {
  const size_t left = total - seq * kChunk;
  return left < kChunk ? left : kChunk;
}

bool stream_in_turns(Source &src, size_t total, FILE *dst, ChunkStep step, void *state, unsigned char *buf) {
  for (size_t seq = 0; seq * kChunk < total; ++seq) {
    const size_t n = chunk_len(total, seq);
    size_t emit = 0;
    if (!src.read(buf, n) || !step(state, buf, n, &emit) || !write_all(dst, buf, emit)) return false;
  }
  return true;
}

// Three stages over a ring of buffers: chunk |seq| lives in buffer
// seq % kChunkBuffers, is read once written_ + kChunkBuffers > seq, stepped
// once read_ > seq and written once stepped_ > seq.
struct Pipe {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
  Source *src;
  FILE *dst;
  size_t total, chunks;
  unsigned char *buf[kChunkBuffers];
  size_t emit[kChunkBuffers] = {0};
  size_t read_ = 0, stepped_ = 0, written_ = 0;
  bool go = false, failed = false;

  // Waits until |ready| holds or the pipe failed; false when it failed.
  template <typename Ready>
  bool wait(Ready ready) {
    pthread_mutex_lock(&mu);
    while (!failed && !(go && ready())) pthread_cond_wait(&cv, &mu);
    const bool ok = !failed;
    pthread_mutex_unlock(&mu);
    return ok;
  }
  // Records a stage's progress, or its failure, and wakes the others.
  void advance(size_t *counter, bool ok) {
    pthread_mutex_lock(&mu);
    if (ok)
      ++*counter;
    else
      failed = true;
    pthread_cond_broadcast(&cv);
    pthread_mutex_unlock(&mu);
  }
};

void *reader(void *arg) {
  Pipe &p = *static_cast<Pipe *>(arg);
  for (size_t seq = 0; seq < p.chunks; ++seq) {
    if (!p.wait([&] { return p.written_ + kChunkBuffers > seq; })) break;
    p.advance(&p.read_, p.src->read(p.buf[seq % kChunkBuffers], chunk_len(p.total, seq)));
  }
  return nullptr;
}

void *writer(void *arg) {
  Pipe &p = *static_cast<Pipe *>(arg);
  for (size_t seq = 0; seq < p.chunks; ++seq) {
    if (!p.wait([&] { return p.stepped_ > seq; })) break;
    const size_t slot = seq % kChunkBuffers;
    p.advance(&p.written_, write_all(p.dst, p.buf[slot], p.emit[slot]));
  }
  return nullptr;
}

bool spare_cpu() { return sysconf(_SC_NPROCESSORS_ONLN) > 1; }

}  // namespace

bool stream_chunks(Source &src, size_t total, FILE *dst, ChunkStep step, void *state, ChunkBuffers &buffers) {
  const size_t chunks = (total + kChunk - 1) / kChunk;
  bool all_buffers = true;
  for (const SecretBuf &b : buffers.buf) all_buffers = all_buffers && b;
  if (chunks < kMinChunksToOverlap || !all_buffers || !spare_cpu())
    return stream_in_turns(src, total, dst, step, state, buffers.buf[0].get());

  Pipe p;
  p.src = &src;
  p.dst = dst;
  p.total = total;
  p.chunks = chunks;
  for (int i = 0; i < kChunkBuffers; ++i) p.buf[i] = buffers.buf[i].get();
  // The I/O threads need little stack; a small device should not reserve
  // the default megabytes for them.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStack);
  pthread_t read_thread, write_thread;
  const bool reading = pthread_create(&read_thread, &attr, reader, &p) == 0;
  const bool writing = reading && pthread_create(&write_thread, &attr, writer, &p) == 0;
  pthread_attr_destroy(&attr);
  if (!writing) {
    // Nothing has been read yet: stop the reader and take turns instead.
    if (reading) {
      p.advance(&p.read_, false);
      pthread_join(read_thread, nullptr);
    }
    return stream_in_turns(src, total, dst, step, state, p.buf[0]);
  }
  pthread_mutex_lock(&p.mu);
  p.go = true;
  pthread_cond_broadcast(&p.cv);
  pthread_mutex_unlock(&p.mu);

  for (size_t seq = 0; seq < chunks; ++seq) {
    if (!p.wait([&] { return p.read_ > seq; })) break;
    const size_t slot = seq % kChunkBuffers;
    size_t emit = 0;
    const bool ok = step(state, p.buf[slot], chunk_len(total, seq), &emit);
    p.emit[slot] = emit;
    p.advance(&p.stepped_, ok);
  }
  pthread_join(read_thread, nullptr);
  pthread_join(write_thread, nullptr);
  return !p.failed && p.written_ == chunks;
}

}  // namespace vexan
