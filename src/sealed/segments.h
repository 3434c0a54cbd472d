// The payload of a sealed message, and the one walk over it that strings
// and files share. A payload is a run of segments:
//
//   segment i   kSegment bytes of plaintext (the last one 0..kSegment;
//               sealed empty only when the whole payload is, and opened
//               empty after whole ones unless OpenRules refuses it),
//               encrypted with
//               ChaCha20-Poly1305 under a 32-byte payload key, nonce = the
//               index as an 11-byte big-endian counter || a flag byte, 1 on
//               the last segment and 0 before it; followed by its 16-byte tag
//
// The walk decides which segment is the last by looking one byte past a
// whole one: when sealing, the plaintext that follows; when opening, the
// sealed bytes. Opening tells a payload that ends early (a whole segment
// that authenticates as not the last, or fewer bytes than a tag) from a
// forged one (anything else that does not authenticate).
//
// Nothing here knows a header. A format writes or checks its own, derives
// its payload key, keys a SegmentCipher with it and hands the walk its two
// ends: a SegmentSource positioned at the first segment (a format may read
// its header through the same source: peek, then skip what it took) and a
// SegmentSink that takes each segment as it is done. For files, seal_to
// and open_to (below) add the pipeline that writes behind the walk and the
// private temporary that a file written in place waits behind.
#pragma once

#include "cipher/aead.h"
#include "common/error.h"
#include "common/owners.h"
#include "common/progress.h"
#include "io/peek.h"
#include "sealed/sealed.h"

#include <cstddef>
#include <cstdint>

namespace vexan {

class Destination;

namespace sealed {

constexpr size_t kPayloadKeyLen = 32;
constexpr size_t kNonceLen = kAeadNonceLen;
// A whole segment as sealed: its plaintext's length and the tag.
constexpr size_t kSealedSegment = kSegment + kTagLen;

// The AEAD keyed with one payload key, for one direction.
class SegmentCipher {
 public:
  // begin keys the cipher with the kPayloadKeyLen bytes at |key|, to seal
  // or to open; the caller keeps (and wipes) its key.
  Error begin(const unsigned char *key, bool seal);

  // seal seals segment |index| of |n| plaintext bytes from |in| to |out|,
  // its tag after them (n + kTagLen bytes).
  Error seal(uint64_t index, bool last, const unsigned char *in, size_t n, unsigned char *out);
  // open opens segment |index| of |n| bytes (tag included) from |in| to
  // |out| (n - kTagLen bytes): kForged when it does not authenticate as
  // that segment.
  Error open(uint64_t index, bool last, const unsigned char *in, size_t n, unsigned char *out);

 private:
  Aead aead_;
};

// The two ends are virtual but not pure: the module links no C++ runtime,
// which is where a pure virtual's stub lives.

// Where the walk reads: a window onto the input at its current position.
class SegmentSource {
 public:
  // The most a single peek can show.
  static constexpr size_t kWindow = kSealedSegment + 1;

  // peek makes the next |want| bytes (at most kWindow) readable at |*at|,
  // reading what it lacks; fewer only where the input ends. |*got| is how
  // many. What was peeked stays until skipped.
  virtual Error peek(size_t want, const unsigned char **at, size_t *got) {
    (void)want;
    *at = nullptr;
    *got = 0;
    return Error{};
  }
  // skip consumes the first |n| bytes that the last peek showed.
  virtual void skip(size_t n) { (void)n; }

 protected:
  ~SegmentSource() = default;
};

// A buffer in memory.
class MemorySource final : public SegmentSource {
 public:
  MemorySource(const unsigned char *bytes, size_t n) : at_(bytes), left_(n) {}
  Error peek(size_t want, const unsigned char **at, size_t *got) override {
    *at = at_;
    *got = want < left_ ? want : left_;
    return Error{};
  }
  void skip(size_t n) override {
    at_ += n;
    left_ -= n;
  }

 private:
  const unsigned char *at_;
  size_t left_;
};

// A descriptor, read in order (a file, a pipe) through a buffer of
// kWindow bytes, wiped when |secret| (plaintext passes through it).
class FdSource final : public SegmentSource {
 public:
  FdSource(int fd, bool secret) : fd_(fd), window_(kWindow, secret) { window_.allocate(); }
  // ready: the buffer could be had.
  bool ready() const { return window_.ready(); }
  Error peek(size_t want, const unsigned char **at, size_t *got) override;
  void skip(size_t n) override { window_.skip(n); }

 private:
  int fd_;
  PeekWindow window_;
};

// Where the walk writes.
class SegmentSink {
 public:
  // next returns room for |n| bytes, the next segment's; null when the sink
  // has failed (its owner tells how).
  virtual unsigned char *next(size_t n) {
    (void)n;
    return nullptr;
  }
  // submit takes the first |n| bytes of the room next returned.
  virtual Error submit(size_t n) {
    (void)n;
    return Error{};
  }

 protected:
  ~SegmentSink() = default;
};

// A buffer in memory that has room for everything; |written| counts.
class MemorySink final : public SegmentSink {
 public:
  explicit MemorySink(unsigned char *out) : out_(out) {}
  unsigned char *next(size_t) override { return out_ + written_; }
  Error submit(size_t n) override {
    written_ += n;
    return Error{};
  }
  size_t written() const { return written_; }

 private:
  unsigned char *out_;
  size_t written_ = 0;
};

// How far a walk has got, for a progress report after each segment:
// |done| counts what the source gave (plaintext when sealing, sealed bytes
// when opening) from where the caller set it.
struct Tally {
  const Progress *progress = nullptr;
  uint64_t done = 0;
  uint64_t total = 0;
};

// What a format asks of the payloads it opens, beyond authenticating.
struct OpenRules {
  // An empty last segment only as the first: a sealer that never writes
  // one after a whole segment should not accept one.
  bool empty_last_only_first = false;
};

// seal_segments seals what |src| holds, to its end, into |dst|. Fails with
// the source's failure or the cipher's; when the sink has failed (next
// gave null) it returns success and the sink's owner tells how.
Error seal_segments(SegmentCipher &cipher, SegmentSource &src, SegmentSink &dst, Tally *tally = nullptr);

// seal_after_header hands |dst| the |header_len| bytes at |header| (a
// format's header: at most what one next gives), then seals what |src|
// holds into it as seal_segments does.
Error seal_after_header(const unsigned char *header, size_t header_len, SegmentCipher &cipher,
                        SegmentSource &src, SegmentSink &dst, Tally *tally = nullptr);

// open_segments opens the segments |src| holds into |dst|, each plaintext
// handed over once it has authenticated. Fails with kForged or kCutShort
// (their subject the source), the source's or the sink's failure; when
// the sink has failed (next gave null) it returns success and the sink's
// owner tells how.
Error open_segments(SegmentCipher &cipher, SegmentSource &src, SegmentSink &dst, Tally *tally = nullptr,
                    OpenRules rules = OpenRules{});

// The walk to and from files (defined with them, in file.cpp), through the
// one pipeline (io/pipeline.h): with a spare CPU and more than a few
// segments (tally->total; 0: not known), the writing runs on a thread of
// its own. |dst| is open; the caller commits it once these succeed.

// seal_to empties a destination written in place, writes the |header_len|
// bytes at |header| (at most kSealedSegment), then the segments of |src|.
Error seal_to(Destination &dst, const unsigned char *header, size_t header_len, SegmentCipher &cipher,
              SegmentSource &src, Tally *tally = nullptr);

// open_to opens the segments of |src| into |dst|. A destination that
// overwrites in place (a regular file, a block device) gets nothing until
// every segment has authenticated: the plaintext waits in a private
// unnamed temporary (io/source.h's unnamed_temporary: TMPDIR or /tmp,
// truncated after) and is then copied in. Whatever else is written in
// place (a pipe, a character device) gets each segment once it has
// authenticated. A failure of that temporary has no subject.
Error open_to(Destination &dst, SegmentCipher &cipher, SegmentSource &src, Tally *tally = nullptr,
              OpenRules rules = OpenRules{});

}  // namespace sealed
}  // namespace vexan
