// Sealing and opening files, one segment in memory at a time.
#include "fileenc/destination.h"
#include "fileenc/fileio.h"
#include "sealed/engine.h"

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
  e = dst->open(dst_path, st);
  if (!e.ok()) return e;
  // Written in place, the source would be truncated before it was read.
  if (dst->same_as_source()) return fail(Code::kSameFile, Subject::kDestination);
  return dst->begin();
}

Error seal_file(const char *src, const char *dst_path, const Keying &keying, const Progress *progress) {
  Fd in;
  Destination dst;
  uint64_t total = 0, done = 0;
  Error e = open_ends(src, dst_path, &in, &dst, &total);
  if (!e.ok()) return e;
  // One byte past a segment tells whether more follows.
  SecretBuf plain(kSegment + 1);
  HeapPtr<unsigned char> sealed(static_cast<unsigned char *>(std::calloc(kSegment + kTagLen, 1)));
  if (!plain || !sealed) return fail(Code::kNoMemory);
  Engine engine;
  size_t header = 0;
  e = engine.seal_begin(keying, Context{}, sealed.get(), &header);
  if (e.ok()) e = dst.write(sealed.get(), header);
  size_t have = 0;
  for (uint64_t index = 0; e.ok(); ++index) {
    size_t got = 0;
    e = read_full(in.fd, plain.get() + have, kSegment + 1 - have, &got, Subject::kSource);
    if (!e.ok()) break;
    have += got;
    const bool last = have <= kSegment;
    const size_t len = last ? have : kSegment;
    e = engine.seal_segment(index, last, plain.get(), len, sealed.get());
    if (e.ok()) e = dst.write(sealed.get(), len + kTagLen);
    done += len;
    report_progress(progress, done, total);
    if (last) break;
    plain.get()[0] = plain.get()[kSegment];
    have = 1;
  }
  if (!e.ok()) return e;
  return dst.commit();
}

Error open_file(const char *src, const char *dst_path, const Keying &keying, const Progress *progress) {
  Fd in;
  Destination dst;
  uint64_t total = 0, done = 0;
  Error e = open_ends(src, dst_path, &in, &dst, &total);
  if (!e.ok()) return e;
  constexpr size_t kWhole = kSegment + kTagLen;
  // One byte past a whole segment tells whether it is the last.
  HeapPtr<unsigned char> sealed(static_cast<unsigned char *>(std::calloc(kWhole + 1, 1)));
  SecretBuf plain(kSegment);
  if (!plain || !sealed) return fail(Code::kNoMemory);
  // The key kind, then the rest of a header of its length.
  size_t have = 0, more = 0;
  e = read_full(in.fd, sealed.get(), kMagicLen + 2, &have, Subject::kSource);
  const size_t header = Engine::header_length(sealed.get(), have);
  if (e.ok() && have == kMagicLen + 2)
    e = read_full(in.fd, sealed.get() + have, header - have, &more, Subject::kSource);
  have += more;
  Engine engine;
  if (e.ok()) e = engine.open_begin(keying, Context{}, sealed.get(), have);
  done = have;
  have = 0;
  for (uint64_t index = 0; e.ok(); ++index) {
    size_t got = 0;
    e = read_full(in.fd, sealed.get() + have, kWhole + 1 - have, &got, Subject::kSource);
    if (!e.ok()) break;
    have += got;
    if (have > kWhole) {
      if (!engine.open_segment(index, false, sealed.get(), kWhole, plain.get())) return forged();
      e = dst.write(plain.get(), kSegment);
      done += kWhole;
      report_progress(progress, done, total);
      sealed.get()[0] = sealed.get()[kWhole];
      have = 1;
      continue;
    }
    if (have < kTagLen) return cut_short();
    if (engine.open_segment(index, true, sealed.get(), have, plain.get())) {
      e = dst.write(plain.get(), have - kTagLen);
      report_progress(progress, done + have, total);
      break;
    }
    // A whole segment that is not the last: the file ends early.
    if (have == kWhole && engine.open_segment(index, false, sealed.get(), have, plain.get()))
      return cut_short();
    return forged();
  }
  if (!e.ok()) return e;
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
