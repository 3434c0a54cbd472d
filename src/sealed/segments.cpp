/*
 * Seals and opens a message segment by segment, from a SegmentSource to a SegmentSink. Each walk
 * peeks one byte beyond a segment to learn whether it is the last, has the cipher write straight
 * into room taken from the sink, and submits that room only if the cipher succeeded. The nonce
 * binds a segment's position and whether it ends the message, so moved or dropped segments fail to
 * open. SegmentCipher::begin must come first, with the direction.
 */
#include "sealed/segments.h"

#include "io/fileio.h"

#include <cstdlib>
#include <cstring>

namespace vexan {
namespace sealed {
namespace {

void nonce_of(uint64_t index, bool last, unsigned char (&nonce)[kNonceLen]) {
  std::memset(nonce, 0, sizeof nonce);
  // Big-endian in bytes 3 to 10, with bytes 0 to 2 left zero: index 258 gives nonce[9] = 1 and
  // nonce[10] = 2.
  for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<unsigned char>(index >> (8 * i));
  nonce[11] = last ? 1 : 0;
}

Error forged() { return fail(Code::kForged, Subject::kSource); }
Error cut_short() { return fail(Code::kCutShort, Subject::kSource); }

void count(Tally *tally, uint64_t n) {
  if (!tally) return;
  tally->done += n;
  report_progress(tally->progress, tally->done, tally->total);
}

}  // namespace

Error SegmentCipher::begin(const unsigned char *key, bool seal) { return aead_.begin(key, seal); }

Error SegmentCipher::seal(uint64_t index, bool last, const unsigned char *in, size_t n, unsigned char *out) {
  unsigned char nonce[kNonceLen];
  nonce_of(index, last, nonce);
  return aead_.seal(nonce, in, n, out);
}

Error SegmentCipher::open(uint64_t index, bool last, const unsigned char *in, size_t n, unsigned char *out) {
  unsigned char nonce[kNonceLen];
  nonce_of(index, last, nonce);
  return aead_.open(nonce, in, n, out);
}

Error FdSource::peek(size_t want, const unsigned char **at, size_t *got) {
  if (want > kWindow) want = kWindow;
  const size_t have = window_.unread();
  if (have < want) {
    size_t more = 0;
    Error e = read_full(fd_, window_.room(), want - have, &more, Subject::kSource);
    window_.filled(more);
    if (!e.ok()) return e;
  }
  window_.show(want, at, got);
  return Error{};
}

Error seal_segments(SegmentCipher &cipher, SegmentSource &src, SegmentSink &dst, Tally *tally) {
  // The index restarts at 0, so a key must seal one message only or nonces would repeat; the salt
  // drawn by seal_begin sees to that.
  for (uint64_t index = 0;; ++index) {
    // One byte past a segment tells whether more follows.
    const unsigned char *plain = nullptr;
    size_t have = 0;
    Error e = src.peek(kSegment + 1, &plain, &have);
    if (!e.ok()) return e;
    // Exactly 65536 bytes left make one full last segment, with no empty one after it.
    const bool last = have <= kSegment;
    const size_t len = last ? have : kSegment;
    unsigned char *out = dst.next(len + kTagLen);
    // No room means the sink has failed; Writer::finish reports the error, which seal_to returns.
    if (!out) return Error{};
    e = cipher.seal(index, last, plain, len, out);
    if (e.ok()) e = dst.submit(len + kTagLen);
    src.skip(len);
    count(tally, len);
    if (!e.ok() || last) return e;
  }
}

Error seal_after_header(const unsigned char *header, size_t header_len, SegmentCipher &cipher,
                        SegmentSource &src, SegmentSink &dst, Tally *tally) {
  unsigned char *out = dst.next(header_len);
  if (!out) return Error{};
  std::memcpy(out, header, header_len);
  const Error e = dst.submit(header_len);
  return e.ok() ? seal_segments(cipher, src, dst, tally) : e;
}

Error open_segments(SegmentCipher &cipher, SegmentSource &src, SegmentSink &dst, Tally *tally,
                    OpenRules rules) {
  for (uint64_t index = 0;; ++index) {
    // One byte past a whole segment tells whether it is the last.
    const unsigned char *sealed = nullptr;
    size_t have = 0;
    Error e = src.peek(kSealedSegment + 1, &sealed, &have);
    if (!e.ok()) return e;
    unsigned char *out = dst.next(kSegment);
    if (!out) return Error{};
    // Every segment but the last is whole; what ends the input is the last.
    if (have > kSealedSegment) {
      if (!cipher.open(index, false, sealed, kSealedSegment, out).ok()) return forged();
      e = dst.submit(kSegment);
      if (!e.ok()) return e;
      src.skip(kSealedSegment);
      count(tally, kSealedSegment);
      continue;
    }
    if (have < kTagLen) return cut_short();
    // seal_segments ends with an empty segment only when the whole message is empty.
    if (have == kTagLen && index > 0 && rules.empty_last_only_first) return forged();
    // Tried as the last segment first; a whole one that opens only as a middle segment shows that
    // the input was cut at a segment boundary, not altered.
    if (cipher.open(index, true, sealed, have, out).ok()) {
      e = dst.submit(have - kTagLen);
      src.skip(have);
      count(tally, have);
      return e;
    }
    // A whole segment that is not the last: the input ends early.
    if (have == kSealedSegment && cipher.open(index, false, sealed, have, out).ok()) return cut_short();
    return forged();
  }
}

}  // namespace sealed
}  // namespace vexan
