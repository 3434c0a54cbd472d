// Sealing and opening files, a few segments in memory at a time.
#include "io/destination.h"
#include "io/fileio.h"
#include "io/pipeline.h"
#include "io/source.h"
#include "sealed/engine.h"
#include "sealed/file_parts.h"
#include "sealed/segments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace vexan {
namespace sealed {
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

Error copy_in(int scratch, Destination &dst) {
  if (lseek(scratch, 0, SEEK_SET) != 0) return fail_errno(Subject::kNone);
  SecretBuf buf(kSegment);
  if (!buf) return fail(Code::kNoMemory);
  for (;;) {
    size_t got = 0;
    Error e = read_full(scratch, buf.get(), kSegment, &got, Subject::kNone);
    if (e.ok() && got) e = dst.write(buf.get(), got);
    if (!e.ok() || got < kSegment) return e;
  }
}

namespace {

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
  e = writer.start(kSealedSegment, total);
  if (!e.ok()) return e;
  Engine engine;
  unsigned char *out = writer.next(kPassphraseHeaderLen);
  size_t header = 0;
  if (!out) return writer.finish();
  e = engine.seal_begin(keying, Context{}, out, &header);
  if (e.ok()) e = writer.submit(header);
  Tally tally{progress, 0, total};
  if (e.ok()) e = seal_segments(engine.cipher(), plain, writer, &tally);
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
  return open_opened(dst, total, sealed, keying, progress);
}

}  // namespace

Error open_opened(Destination &dst, uint64_t total, FdSource &sealed, const Keying &keying,
                  const Progress *progress) {
  Error e;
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
  Tally tally{progress, have, total};
  // A file written in place loses its bytes at the first write: the
  // plaintext waits in a private temporary until every segment has
  // authenticated, and is copied in from there. The source is read once.
  if (dst.overwrites_in_place()) {
    Scratch scratch;
    if (scratch.fd < 0) return fail_errno(Subject::kNone);
    Writer writer(&scratch.fd);
    e = writer.start(kSegment, total);
    if (!e.ok()) return e;
    e = open_segments(engine.cipher(), sealed, writer, &tally);
    const Error written = writer.finish();
    if (!e.ok()) return e;
    if (!written.ok()) return written;
    e = dst.truncate_in_place();
    if (e.ok()) e = copy_in(scratch.fd, dst);
    return e.ok() ? dst.commit() : e;
  }
  e = dst.truncate_in_place();
  if (!e.ok()) return e;
  Writer writer(&dst);
  e = writer.start(kSegment, total);
  if (!e.ok()) return e;
  e = open_segments(engine.cipher(), sealed, writer, &tally);
  const Error written = writer.finish();
  if (!e.ok()) return e;
  if (!written.ok()) return written;
  return dst.commit();
}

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
