// Sealing and opening files, a few segments in memory at a time.
#include "io/destination.h"
#include "io/fileio.h"
#include "sealed/engine.h"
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

Error seal_file(const char *src, const char *dst_path, const Keying &keying, const Progress *progress) {
  Fd in;
  Destination dst;
  uint64_t total = 0, done = 0;
  Error e = open_ends(src, dst_path, &in, &dst, &total);
  if (e.ok()) e = dst.truncate_in_place();
  if (!e.ok()) return e;
  // One byte past a segment tells whether more follows.
  SecretBuf plain(kSegment + 1);
  if (!plain) return fail(Code::kNoMemory);
  Writer writer(&dst);
  e = writer.start(kSegment + kTagLen, worth_a_thread(total));
  if (!e.ok()) return e;
  Engine engine;
  unsigned char *out = writer.next();
  size_t header = 0;
  if (!out) return writer.finish();
  e = engine.seal_begin(keying, Context{}, out, &header);
  if (e.ok()) e = writer.submit(header);
  size_t have = 0;
  for (uint64_t index = 0; e.ok(); ++index) {
    size_t got = 0;
    e = read_full(in.fd, plain.get() + have, kSegment + 1 - have, &got, Subject::kSource);
    if (!e.ok()) break;
    have += got;
    const bool last = have <= kSegment;
    const size_t len = last ? have : kSegment;
    if (!(out = writer.next())) break;
    e = engine.seal_segment(index, last, plain.get(), len, out);
    if (e.ok()) e = writer.submit(len + kTagLen);
    done += len;
    report_progress(progress, done, total);
    if (last) break;
    plain.get()[0] = plain.get()[kSegment];
    have = 1;
  }
  const Error written = writer.finish();
  if (!e.ok()) return e;
  if (!written.ok()) return written;
  return dst.commit();
}

constexpr size_t kWhole = kSegment + kTagLen;

// The segments of |fd| after the header, opened in turn: each plaintext to
// |writer|, or, with no writer, only authenticated (into |scratch|, of
// kSegment bytes). |sealed| holds kWhole + 1 bytes; |*done| counts the
// bytes read, for progress.
Error open_segments(Engine &engine, int fd, unsigned char *sealed, Writer *writer, unsigned char *scratch,
                    const Progress *progress, uint64_t *done, uint64_t total) {
  size_t have = 0;
  for (uint64_t index = 0;; ++index) {
    size_t got = 0;
    Error e = read_full(fd, sealed + have, kWhole + 1 - have, &got, Subject::kSource);
    if (!e.ok()) return e;
    have += got;
    unsigned char *out = writer ? writer->next() : scratch;
    // A failed write: finish tells how.
    if (!out) return Error{};
    if (have > kWhole) {
      if (!engine.open_segment(index, false, sealed, kWhole, out)) return forged();
      if (writer) e = writer->submit(kSegment);
      if (!e.ok()) return e;
      *done += kWhole;
      if (writer) report_progress(progress, *done, total);
      sealed[0] = sealed[kWhole];
      have = 1;
      continue;
    }
    if (have < kTagLen) return cut_short();
    if (engine.open_segment(index, true, sealed, have, out)) {
      if (writer) e = writer->submit(have - kTagLen);
      *done += have;
      if (writer) report_progress(progress, *done, total);
      return e;
    }
    // A whole segment that is not the last: the file ends early.
    if (have == kWhole && engine.open_segment(index, false, sealed, have, out)) return cut_short();
    return forged();
  }
}

Error open_file(const char *src, const char *dst_path, const Keying &keying, const Progress *progress) {
  Fd in;
  Destination dst;
  uint64_t total = 0, done = 0;
  Error e = open_ends(src, dst_path, &in, &dst, &total);
  if (!e.ok()) return e;
  // One byte past a whole segment tells whether it is the last.
  HeapPtr<unsigned char> sealed(static_cast<unsigned char *>(std::calloc(kWhole + 1, 1)));
  if (!sealed) return fail(Code::kNoMemory);
  // The key kind, then the rest of a header of its length.
  size_t have = 0, more = 0;
  e = read_full(in.fd, sealed.get(), kMagicLen + 2, &have, Subject::kSource);
  const size_t header = Engine::header_length(sealed.get(), have);
  if (e.ok() && have == kMagicLen + 2)
    e = read_full(in.fd, sealed.get() + have, header - have, &more, Subject::kSource);
  have += more;
  Engine engine;
  if (e.ok()) e = engine.open_begin(keying, Context{}, sealed.get(), have);
  if (!e.ok()) return e;
  // A file written in place loses its bytes at the first write: when the
  // source can be read twice, every segment authenticates before that.
  // (Standard input may start anywhere in its file: the body is where the
  // header ended.)
  const off_t body = dst.overwrites_in_place() ? lseek(in.fd, 0, SEEK_CUR) : static_cast<off_t>(-1);
  if (body != static_cast<off_t>(-1)) {
    SecretBuf scratch(kSegment);
    if (!scratch) return fail(Code::kNoMemory);
    uint64_t read = 0;
    e = open_segments(engine, in.fd, sealed.get(), nullptr, scratch.get(), nullptr, &read, 0);
    if (!e.ok()) return e;
    if (lseek(in.fd, body, SEEK_SET) != body) return fail_errno(Subject::kSource);
  }
  e = dst.truncate_in_place();
  if (!e.ok()) return e;
  Writer writer(&dst);
  e = writer.start(kSegment, worth_a_thread(total));
  if (!e.ok()) return e;
  done = have;
  e = open_segments(engine, in.fd, sealed.get(), &writer, nullptr, progress, &done, total);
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
