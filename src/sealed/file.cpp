// Sealing and opening files, a few segments in memory at a time.
#include "cipher/hex.h"
#include "common/formats.h"
#include "common/owners.h"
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
  if (!e.ok()) return e;
  FdSource plain(in.fd, true);
  if (!plain.ready()) return fail(Code::kNoMemory);
  Engine engine;
  unsigned char header[kPassphraseHeaderLen];
  size_t header_len = 0;
  e = engine.seal_begin(keying, Context{}, header, &header_len);
  Tally tally{progress, 0, total};
  if (e.ok()) e = seal_to(dst, header, header_len, engine.cipher(), plain, &tally);
  return e.ok() ? dst.commit() : e;
}

// The hex text of a sealed message, as the string functions give it, read
// from another source as the bytes it stands for: digits in either case,
// and a line end ("\n" or "\r\n") after the last one. Anything else in
// it, an odd digit at its end or text after the line end, is damage.
class HexSource final : public SegmentSource {
 public:
  explicit HexSource(SegmentSource &text) : text_(text), window_(kWindow, false) { window_.allocate(); }
  bool ready() const { return window_.ready(); }

  Error peek(size_t want, const unsigned char **at, size_t *got) override {
    if (want > kWindow) want = kWindow;
    size_t have = window_.unread();
    while (have < want && !ended_) {
      // The digits of the bytes lacking, as many as one peek shows: an even
      // count, so that a "\r\n" is never split between two.
      size_t chars = 2 * (want - have);
      if (chars > kWindow - 1) chars = kWindow - 1;
      const unsigned char *t = nullptr;
      size_t n = 0;
      Error e = text_.peek(chars, &t, &n);
      if (!e.ok()) return e;
      bool end = n < chars;
      size_t digits = n;
      const bool line_end = digits > 0 && t[digits - 1] == '\n';
      if (line_end) --digits;
      if (line_end && digits > 0 && t[digits - 1] == '\r') --digits;
      bool hex = false;
      if (digits % 2 == 0) hex_to_bytes(reinterpret_cast<const char *>(t), digits, window_.room(), &hex);
      if (!hex) return fail(Code::kForged, Subject::kSource);
      text_.skip(n);
      window_.filled(digits / 2);
      have += digits / 2;
      // The line end must be the last byte.
      if (line_end && !end) {
        e = text_.peek(1, &t, &n);
        if (!e.ok()) return e;
        if (n) return fail(Code::kForged, Subject::kSource);
      }
      ended_ = end || line_end;
    }
    window_.show(want, at, got);
    return Error{};
  }
  void skip(size_t n) override { window_.skip(n); }

 private:
  SegmentSource &text_;
  PeekWindow window_;
  bool ended_ = false;
};

Error open_file(const char *src, const char *dst_path, const Keying &keying, const Progress *progress) {
  Fd in;
  Destination dst;
  uint64_t total = 0;
  Error e = open_ends(src, dst_path, &in, &dst, &total);
  if (!e.ok()) return e;
  FdSource bytes(in.fd, false);
  if (!bytes.ready()) return fail(Code::kNoMemory);
  return open_opened(in.fd, dst, total, bytes, keying, progress);
}

}  // namespace

Error open_opened(int, Destination &dst, uint64_t total, FdSource &bytes, const Keying &keying,
                  const Progress *progress) {
  Error e;
  // The sealed bytes, or their hex text.
  const unsigned char *start = nullptr;
  size_t have = 0;
  e = bytes.peek(2 * kMagicLen, &start, &have);
  if (!e.ok()) return e;
  const bool hex = detect_format(start, have) == Format::sealed_hex;
  HexSource text(bytes);
  if (hex && !text.ready()) return fail(Code::kNoMemory);
  SegmentSource &sealed = hex ? static_cast<SegmentSource &>(text) : bytes;
  // The key kind, then the rest of a header of its length.
  e = sealed.peek(kMagicLen + 2, &start, &have);
  const size_t header = Engine::header_length(start, have);
  if (e.ok() && have == kMagicLen + 2) e = sealed.peek(header, &start, &have);
  Engine engine;
  if (e.ok()) e = engine.open_begin(keying, Context{}, start, have);
  if (!e.ok()) return e;
  sealed.skip(have);
  Tally tally{progress, have, total};
  e = open_to(dst, engine.cipher(), sealed, &tally);
  return e.ok() ? dst.commit() : e;
}

Error seal_to(Destination &dst, const unsigned char *header, size_t header_len, SegmentCipher &cipher,
              SegmentSource &src, Tally *tally) {
  Error e = dst.truncate_in_place();
  if (!e.ok()) return e;
  Writer writer(&dst);
  e = writer.start(kSealedSegment, tally ? tally->total : 0);
  if (!e.ok()) return e;
  e = seal_after_header(header, header_len, cipher, src, writer, tally);
  const Error written = writer.finish();
  return e.ok() ? written : e;
}

Error open_to(Destination &dst, SegmentCipher &cipher, SegmentSource &src, Tally *tally, OpenRules rules) {
  const uint64_t total = tally ? tally->total : 0;
  // A file written in place loses its bytes at the first write: the
  // plaintext waits in a private temporary until every segment has
  // authenticated, and is copied in from there. The source is read once.
  if (dst.overwrites_in_place()) {
    Scratch scratch;
    if (scratch.fd < 0) return fail_errno(Subject::kNone);
    Writer writer(&scratch.fd);
    Error e = writer.start(kSegment, total);
    if (!e.ok()) return e;
    e = open_segments(cipher, src, writer, tally, rules);
    const Error written = writer.finish();
    if (!e.ok()) return e;
    if (!written.ok()) return written;
    e = dst.truncate_in_place();
    return e.ok() ? copy_in(scratch.fd, dst) : e;
  }
  Error e = dst.truncate_in_place();
  if (!e.ok()) return e;
  Writer writer(&dst);
  e = writer.start(kSegment, total);
  if (!e.ok()) return e;
  e = open_segments(cipher, src, writer, tally, rules);
  const Error written = writer.finish();
  if (!e.ok()) return e;
  return written;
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
