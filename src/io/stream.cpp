#include "io/stream.h"

#include "cipher/aes.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexan {

namespace {

// Threads cost tens of microseconds to start: worth it from a few chunks on.
constexpr size_t kMinChunksToOverlap = 4;
constexpr size_t kThreadStack = 128 * 1024;

// The CPUs this thread may run on. Not sysconf(_SC_NPROCESSORS_ONLN): that
// ignores the affinity mask, and uClibc's reads /proc/stat through a FILE
// that it leaks when memory runs short. An unknown count (more CPUs than a
// cpu_set_t holds) means several.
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

uint64_t total_of(const Source &src) { return src.length_known() ? src.length() : 0; }

// One buffer, each chunk read, stepped and written in turn; the first
// |lead| bytes of the buffer hold the prefix, written with the first chunk.
// A chunk shorter than |len| is the last.
Error stream_in_turns(Source &src, Destination &dst, ChunkStep step, ChunkCipher &cipher,
                      const Progress *progress, unsigned char *buf, size_t len, size_t lead) {
  for (;;) {
    size_t n = 0, emit = 0;
    Error e = src.read(buf + lead, len, &n);
    if (e.ok()) e = step(cipher, buf + lead, n, &emit);
    if (e.ok()) e = dst.write(buf, lead + emit);
    if (!e.ok()) return e;
    // An empty last chunk adds nothing to tell, unless it is the only one.
    if (n > 0 || src.delivered() == 0) report_progress(progress, src.delivered(), total_of(src));
    if (n < len) return Error{};
    lead = 0;
  }
}

// Three stages over a ring of buffers: chunk |seq| lives in buffer
// seq % kChunkBuffers, is read once written_ + kChunkBuffers > seq, stepped
// once read_ > seq and written once stepped_ > seq. The reader finds the
// last chunk (the first one shorter than a buffer) and sets chunks.
struct ChunkRing {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
  Source *src;
  Destination *dst;
  unsigned char *buf[kChunkBuffers];
  size_t len[kChunkBuffers] = {0};
  size_t emit[kChunkBuffers] = {0};
  size_t read_ = 0, stepped_ = 0, written_ = 0;
  size_t chunks = static_cast<size_t>(-1);  // unknown until the reader meets the end
  bool go = false;
  Error error;

  // Waits until |ready| holds or a stage failed; false when one failed.
  template <typename Ready>
  bool wait(Ready ready) {
    pthread_mutex_lock(&mu);
    while (error.ok() && !(go && ready())) pthread_cond_wait(&cv, &mu);
    const bool ok = error.ok();
    pthread_mutex_unlock(&mu);
    return ok;
  }
  // Records a stage's progress, or its failure, and wakes the others.
  void advance(size_t *counter, const Error &e, bool last = false) {
    pthread_mutex_lock(&mu);
    if (!e.ok()) {
      if (error.ok()) error = e;
    } else {
      if (last) chunks = *counter + 1;
      ++*counter;
    }
    pthread_cond_broadcast(&cv);
    pthread_mutex_unlock(&mu);
  }
  bool more(size_t seq) {
    pthread_mutex_lock(&mu);
    const bool more = seq < chunks;
    pthread_mutex_unlock(&mu);
    return more;
  }
};

void *reader(void *arg) {
  ChunkRing &p = *static_cast<ChunkRing *>(arg);
  for (size_t seq = 0;; ++seq) {
    if (!p.wait([&] { return p.written_ + kChunkBuffers > seq; })) break;
    const size_t slot = seq % kChunkBuffers;
    size_t n = 0;
    const Error e = p.src->read(p.buf[slot], kChunk, &n);
    p.len[slot] = n;
    p.advance(&p.read_, e, n < kChunk);
    if (!e.ok() || n < kChunk) break;
  }
  return nullptr;
}

void *writer(void *arg) {
  ChunkRing &p = *static_cast<ChunkRing *>(arg);
  for (size_t seq = 0; p.more(seq); ++seq) {
    if (!p.wait([&] { return p.stepped_ > seq; })) break;
    const size_t slot = seq % kChunkBuffers;
    p.advance(&p.written_, p.dst->write(p.buf[slot], p.emit[slot]));
  }
  return nullptr;
}

Error stream_overlapped(Source &src, Destination &dst, ChunkStep step, ChunkCipher &cipher,
                        const Progress *progress, SecretBuf (&bufs)[kChunkBuffers]) {
  ChunkRing p;
  p.src = &src;
  p.dst = &dst;
  for (int i = 0; i < kChunkBuffers; ++i) p.buf[i] = bufs[i].get();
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
      p.advance(&p.read_, fail(Code::kNoMemory));
      pthread_join(read_thread, nullptr);
    }
    return stream_in_turns(src, dst, step, cipher, progress, p.buf[0], kChunk, 0);
  }
  pthread_mutex_lock(&p.mu);
  p.go = true;
  pthread_cond_broadcast(&p.cv);
  pthread_mutex_unlock(&p.mu);

  // The source's own count belongs to the reader thread: this one adds up
  // the chunks it has stepped.
  uint64_t done = 0;
  for (size_t seq = 0; p.more(seq); ++seq) {
    if (!p.wait([&] { return p.read_ > seq; })) break;
    const size_t slot = seq % kChunkBuffers;
    size_t emit = 0;
    const Error e = step(cipher, p.buf[slot], p.len[slot], &emit);
    p.emit[slot] = emit;
    p.advance(&p.stepped_, e);
    done += p.len[slot];
    if (e.ok() && (p.len[slot] > 0 || seq == 0)) report_progress(progress, done, total_of(src));
  }
  pthread_join(read_thread, nullptr);
  pthread_join(write_thread, nullptr);
  return p.error;
}

}  // namespace

Error stream_chunks(Source &src, Destination &dst, ChunkStep step, ChunkCipher &cipher,
                    const Progress *progress, const unsigned char *prefix, size_t prefix_len) {
  // A known length sizes the work: a small file gets one small buffer.
  size_t first = kChunk;
  bool overlap = true;
  if (src.length_known()) {
    const size_t left = src.length() - src.delivered();
    if (left < kChunk) first = round_to_block(left ? left : 1);
    overlap = (left + kChunk - 1) / kChunk >= kMinChunksToOverlap;
  }
  overlap = overlap && spare_cpu();
  SecretBuf bufs[kChunkBuffers];
  // A small file's prefix shares its one buffer, and its one write.
  const size_t lead = overlap ? 0 : prefix_len;
  bufs[0] = SecretBuf(lead + first);
  if (!bufs[0]) return fail(Code::kNoMemory);
  if (lead) std::memcpy(bufs[0].get(), prefix, lead);
  // The other two only let the stages overlap; without them, take turns.
  for (int i = 1; overlap && i < kChunkBuffers; ++i) {
    bufs[i] = SecretBuf(kChunk);
    overlap = static_cast<bool>(bufs[i]);
  }
  if (!overlap) {
    if (prefix_len && !lead) {
      Error e = dst.write(prefix, prefix_len);
      if (!e.ok()) return e;
    }
    return stream_in_turns(src, dst, step, cipher, progress, bufs[0].get(), first, lead);
  }
  if (prefix_len) {
    Error e = dst.write(prefix, prefix_len);
    if (!e.ok()) return e;
  }
  return stream_overlapped(src, dst, step, cipher, progress, bufs);
}

}  // namespace vexan
