// Sealing and opening files, a few segments in memory at a time.
#include "io/destination.h"
#include "io/fileio.h"
#include "sealed/engine.h"
#include "sealed/segments.h"
#include "sealed/writer.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace vexan {
namespace sealed {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The source, its size for progress (0 when unknown), and the destination,
// ready to be written.
Error open_ends(const char *src, const char *dst_path, Fd *in, Destination *dst, uint64_t *total) {
  Error e = open_read(src, &in->fd, Subject::kSource);
  if (!e.ok()) return e;
  struct stat st;
  if (fstat(in->fd, &st) != 0) return fail_errno(Subject::kSource);
  *total = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  e = dst->open(dst_path, &st);
  if (!e.ok()) return e;
  // Written in place, the source would be truncated before it was read.
  if (dst->same_as_source()) return fail(Code::kSameFile, Subject::kDestination);
  return Error{};
}

// Writing behind pays from a few segments on, and only with a spare CPU
// (not sysconf's count, which ignores the affinity mask).
bool worth_a_thread(uint64_t total) {
  cpu_set_t set;
  const bool spare = sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
  return spare && (total == 0 || total >= 4 * kSegment);
}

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

Error seal_file(const char *src, const char *dst_path, const Keying &keying, const Progress *progress) {
  Fd in;
  Destination dst;
  uint64_t total = 0;
  Error e = open_ends(src, dst_path, &in, &dst, &total);
  if (e.ok()) e = dst.truncate_in_place();
  if (!e.ok()) return e;
  FdSource plain(in.fd, true);
  if (!plain.ready()) return fail(Code::kNoMemory);
  Writer writer(&dst);
  e = writer.start(kSealedSegment, worth_a_thread(total));
  if (!e.ok()) return e;
  Engine engine;
  unsigned char *out = writer.next();
  size_t header = 0;
  if (!out) return writer.finish();
  e = engine.seal_begin(keying, Context{}, out, &header);
  if (e.ok()) e = writer.submit(header);
  WriterSink sink(&writer);
  Tally tally{progress, 0, total};
  if (e.ok()) e = seal_segments(engine.cipher(), plain, sink, &tally);
  const Error written = writer.finish();
  if (!e.ok()) return e;
  if (!written.ok()) return written;
  return dst.commit();
}

Error open_file(const char *src, const char *dst_path, const Keying &keying, const Progress *progress) {
  Fd in;
  Destination dst;
  uint64_t total = 0;
  Error e = open_ends(src, dst_path, &in, &dst, &total);
  if (!e.ok()) return e;
  FdSource sealed(in.fd, false);
  if (!sealed.ready()) return fail(Code::kNoMemory);
  // The key kind, then the rest of a header of its length.
  const unsigned char *start = nullptr;
  size_t have = 0;
  e = sealed.peek(kMagicLen + 2, &start, &have);
  const size_t header = Engine::header_length(start, have);
  if (e.ok() && have == kMagicLen + 2) e = sealed.peek(header, &start, &have);
  Engine engine;
  if (e.ok()) e = engine.open_begin(keying, Context{}, start, have);
  if (!e.ok()) return e;
  sealed.skip(have);
  // A file written in place loses its bytes at the first write: when the
  // source can be read twice, every segment authenticates before that.
  // (Standard input may start anywhere in its file: the body is where the
  // header ended.)
  const off_t body = dst.overwrites_in_place() ? lseek(in.fd, 0, SEEK_CUR) : static_cast<off_t>(-1);
  if (body != static_cast<off_t>(-1)) {
    SecretBuf scratch(kSegment);
    if (!scratch) return fail(Code::kNoMemory);
    Discard discard(scratch.get());
    FdSource once(in.fd, false);
    if (!once.ready()) return fail(Code::kNoMemory);
    e = open_segments(engine.cipher(), once, discard);
    if (!e.ok()) return e;
    if (lseek(in.fd, body, SEEK_SET) != body) return fail_errno(Subject::kSource);
  }
  e = dst.truncate_in_place();
  if (!e.ok()) return e;
  Writer writer(&dst);
  e = writer.start(kSegment, worth_a_thread(total));
  if (!e.ok()) return e;
  WriterSink sink(&writer);
  Tally tally{progress, have, total};
  e = open_segments(engine.cipher(), sealed, sink, &tally);
  const Error written = writer.finish();
  if (!e.ok()) return e;
  if (!written.ok()) return written;
  return dst.commit();
}

}  // namespace

Error seal_file(const char *src, const char *dst, const unsigned char (&key)[kKeyLen],
                const Progress *progress) {
  return seal_file(src, dst, Keying{key, nullptr}, progress);
}

Error open_file(const char *src, const char *dst, const unsigned char (&key)[kKeyLen],
                const Progress *progress) {
  return open_file(src, dst, Keying{key, nullptr}, progress);
}

Error seal_file(const char *src, const char *dst, const Passphrase &passphrase, const Progress *progress) {
  return seal_file(src, dst, Keying{nullptr, &passphrase}, progress);
}

Error open_file(const char *src, const char *dst, const Passphrase &passphrase, const Progress *progress) {
  return open_file(src, dst, Keying{nullptr, &passphrase}, progress);
}

}  // namespace sealed
}  // namespace vexan
