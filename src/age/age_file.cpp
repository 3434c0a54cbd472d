// Sealing and opening age files and strings: the header, then the payload
// through the segment walk that the sealed format uses.
#include "age/age_armor.h"
#include "age/age_format.h"
#include "cipher/hkdf.h"
#include "cipher/random.h"
#include "common/formats.h"
#include "common/owners.h"
#include "common/wipe.h"
#include "io/fileio.h"
#include "sealed/file_parts.h"
#include "sealed/segments.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vexan {
namespace age {
namespace {

using sealed::kPayloadKeyLen;
using sealed::kSealedSegment;
using sealed::SegmentCipher;
using sealed::SegmentSink;
using sealed::SegmentSource;

constexpr size_t kNonce = 16;
constexpr size_t kMaxRecipients = 256;
constexpr sealed::OpenRules kRules{true};

enum class Kind : unsigned char { kNeither, kBinary, kArmored };

// What a file's first bytes say it is, as the format detector tells.
constexpr size_t kKindWindow = kDetectLen;

Kind kind_of(const unsigned char *p, size_t n) {
  const Format f = detect_format(p, n);
  return f == Format::age_binary ? Kind::kBinary : f == Format::age_armor ? Kind::kArmored : Kind::kNeither;
}

// The armor's payload, decoded as the walk asks for it.
class ArmorSource final : public SegmentSource {
 public:
  explicit ArmorSource(SegmentSource &inner) : inner_(inner) {}

  Error peek(size_t want, const unsigned char **at, size_t *got) override {
    // Taken at the first look: a binary file never needs it.
    if (!window_.allocate()) return fail(Code::kNoMemory);
    if (want > kWindow) want = kWindow;
    size_t have = window_.unread();
    while (have < want && !ended_) {
      const unsigned char *raw = nullptr;
      size_t n = 0, len = 0;
      Error e = inner_.peek(kChunk, &raw, &n);
      if (e.ok() && n == 0) {
        ended_ = true;
        e = decoder_.finish();
      } else if (e.ok()) {
        e = decoder_.feed(raw, n, window_.room(), &len);
        inner_.skip(n);
        window_.filled(len);
        have += len;
      }
      if (!e.ok()) return e;
    }
    window_.show(want, at, got);
    return Error{};
  }
  void skip(size_t n) override { window_.skip(n); }

 private:
  static constexpr size_t kChunk = 16384;
  static constexpr size_t kCap = kWindow + kChunk;
  static_assert(kChunk >= 48 + kChunk / 4 * 3, "a chunk decodes into the room it leaves");

  SegmentSource &inner_;
  ArmorDecoder decoder_;
  PeekWindow window_{kCap, false};
  bool ended_ = false;
};

// The armor around what the walk writes to the writer. Each piece is
// staged, then encoded into the writer's buffer.
class ArmorSink final : public SegmentSink {
 public:
  static constexpr size_t kBufLen = ArmorEncoder::kBeginLen + ArmorEncoder::bound(kSealedSegment) + 64;
  explicit ArmorSink(sealed::Writer *writer) : writer_(writer) {}
  bool ready() const { return stage_ != nullptr; }
  unsigned char *next(size_t) override {
    out_ = writer_->next(kBufLen);
    return out_ ? stage_.get() : nullptr;
  }
  Error submit(size_t n) override {
    char *o = reinterpret_cast<char *>(out_);
    size_t len = 0;
    if (!begun_) len = ArmorEncoder::begin(o);
    begun_ = true;
    len += encoder_.encode(stage_.get(), n, o + len);
    return writer_->submit(len);
  }
  // finish writes the end of the armor.
  Error finish() {
    char *o = reinterpret_cast<char *>(writer_->next(kBufLen));
    if (!o) return Error{};
    return writer_->submit(encoder_.finish(o));
  }

 private:
  sealed::Writer *writer_;
  HeapPtr<unsigned char> stage_{static_cast<unsigned char *>(std::calloc(kSealedSegment, 1))};
  unsigned char *out_ = nullptr;
  ArmorEncoder encoder_;
  bool begun_ = false;
};

Error malformed() { return fail(Code::kMalformed, Subject::kSource); }
Error cut_short() { return fail(Code::kCutShort, Subject::kSource); }

Error payload_key(Keys *k, const unsigned char *nonce) {
  return hkdf_sha256(k->file, kFileKeyLen, nonce, kNonce, "payload", k->payload);
}

// read_header reads the header and nonce that |src| begins with, finds the
// file key with |with| (or, null, takes the one in |*k|), checks the MAC,
// derives the payload key and skips them; |*consumed| is their length.
Error read_header(SegmentSource &src, const OpenWith *with, Keys *k, size_t *consumed) {
  const unsigned char *at = nullptr;
  size_t have = 0;
  Error e = src.peek(SegmentSource::kWindow, &at, &have);
  if (!e.ok()) return e;
  HeapPtr<Stanza> stanzas(static_cast<Stanza *>(std::calloc(kMaxStanzas, sizeof(Stanza))));
  HeapPtr<unsigned char> bodies(static_cast<unsigned char *>(std::calloc(kMaxHeader, 1)));
  if (!stanzas || !bodies) return fail(Code::kNoMemory);
  Header h;
  switch (parse_header(at, have < kMaxHeader ? have : kMaxHeader, &h, stanzas.get(), bodies.get())) {
    case Parsed::kDone:
      break;
    case Parsed::kMore:
      return have < kMaxHeader ? cut_short() : malformed();
    case Parsed::kVersion:
      return fail(Code::kUnsupported, Subject::kSource);
    case Parsed::kBad:
      return malformed();
  }
  if (with) e = unwrap(h, *with, k->file);
  if (!e.ok()) return e;
  unsigned char mac[32];
  e = header_mac(k->file, at, h.mac_covered, mac);
  if (!e.ok()) return e;
  if (CRYPTO_memcmp(mac, h.mac, sizeof mac) != 0) return fail(Code::kForged, Subject::kSource);
  if (have < h.length + kNonce) return cut_short();
  e = payload_key(k, at + h.length);
  if (!e.ok()) return e;
  src.skip(h.length + kNonce);
  *consumed = h.length + kNonce;
  return Error{};
}

// The header of the stanzas for |to|, its MAC under a fresh file key, and
// the nonce after it, into |out| (room for kSealedSegment bytes); the keys
// in |*k|.
Error write_start(const SealTo &to, Keys *k, unsigned char *out, size_t *len) {
  const bool passphrase = to.passphrase != nullptr;
  const size_t count = passphrase ? 1 : to.count;
  if (passphrase ? to.count != 0 : (to.count == 0 || to.count > kMaxRecipients))
    return fail(Code::kBadRecipient);
  struct Wrapped {
    StanzaOut stanza;
    char text[kStanzaText];
  };
  HeapPtr<Wrapped> w(static_cast<Wrapped *>(std::calloc(count, sizeof(Wrapped))));
  if (!w) return fail(Code::kNoMemory);
  Error e = random_bytes(k->file, kFileKeyLen);
  for (size_t i = 0; e.ok() && i < count; ++i)
    e = passphrase ? wrap_scrypt(to.passphrase, to.passphrase_len, to.work_factor, k->file,
                                 &w.get()[i].stanza, w.get()[i].text)
                   : wrap_x25519(to.recipients[i], k->file, &w.get()[i].stanza, w.get()[i].text);
  if (!e.ok()) return e;
  // Its array of stanzas, apart from their texts.
  HeapPtr<StanzaOut> stanzas(static_cast<StanzaOut *>(std::calloc(count, sizeof(StanzaOut))));
  if (!stanzas) return fail(Code::kNoMemory);
  for (size_t i = 0; i < count; ++i) stanzas.get()[i] = w.get()[i].stanza;
  const size_t header = header_length(stanzas.get(), count);
  if (header + kNonce > kSealedSegment) return fail(Code::kBadRecipient);
  e = write_header(stanzas.get(), count, k->file, out);
  if (e.ok()) e = random_bytes(out + header, kNonce);
  if (e.ok()) e = payload_key(k, out + header);
  if (!e.ok()) return e;
  *len = header + kNonce;
  return Error{};
}

// The length of the header for |to|, as write_start writes it.
size_t start_length(const SealTo &to) {
  const size_t body = base64_len(kFileKeyLen + 16) + 1;
  size_t stanzas = to.count * (sizeof "-> X25519 " - 1 + base64_len(kX25519Len) + 1 + body);
  if (to.passphrase)
    stanzas = sizeof "-> scrypt " - 1 + base64_len(16) + 1 + (to.work_factor >= 10 ? 2 : 1) + 1 + body;
  return sizeof "age-encryption.org/v1\n" - 1 + stanzas + 4 + base64_len(32) + 1 + kNonce;
}

size_t binary_length(const SealTo &to, size_t n) {
  const size_t segments = n == 0 ? 1 : n / sealed::kSegment + (n % sealed::kSegment != 0);
  const size_t overhead = start_length(to) + segments * sealed::kTagLen;
  return n > SIZE_MAX - overhead ? 0 : n + overhead;
}

// seal_to's armored kin: the header and the segments through the armor.
Error seal_armored(Destination &dst, const unsigned char *header, size_t header_len, SegmentCipher &cipher,
                   SegmentSource &src, sealed::Tally *tally) {
  Error e = dst.truncate_in_place();
  if (!e.ok()) return e;
  sealed::Writer writer(&dst);
  e = writer.start(ArmorSink::kBufLen, tally->total);
  if (!e.ok()) return e;
  ArmorSink sink(&writer);
  if (!sink.ready()) return fail(Code::kNoMemory);
  e = sealed::seal_after_header(header, header_len, cipher, src, sink, tally);
  if (e.ok()) e = sink.finish();
  const Error written = writer.finish();
  return e.ok() ? written : e;
}

}  // namespace

size_t sealed_length(const SealTo &to, size_t n) {
  const size_t binary = binary_length(to, n);
  return to.armor && binary ? ArmorEncoder::length(binary) : binary;
}

Error seal(const SealTo &to, const unsigned char *plain, size_t n, unsigned char *out, size_t *len) {
  *len = 0;
  const size_t binary = binary_length(to, n);
  if (binary == 0) return fail(Code::kNoMemory);
  // Armored, the binary form is made apart and encoded into |out|.
  HeapPtr<unsigned char> apart(to.armor ? static_cast<unsigned char *>(std::malloc(binary)) : nullptr);
  if (to.armor && !apart) return fail(Code::kNoMemory);
  unsigned char *bin = to.armor ? apart.get() : out;
  Keys k;
  size_t start = 0;
  Error e = write_start(to, &k, bin, &start);
  SegmentCipher cipher;
  if (e.ok()) e = cipher.begin(k.payload, true);
  sealed::MemorySource src(plain, n);
  sealed::MemorySink sink(bin + start);
  if (e.ok()) e = seal_segments(cipher, src, sink);
  if (!e.ok()) return e;
  *len = start + sink.written();
  if (to.armor) {
    ArmorEncoder enc;
    char *o = reinterpret_cast<char *>(out);
    size_t a = ArmorEncoder::begin(o);
    a += enc.encode(bin, *len, o + a);
    a += enc.finish(o + a);
    *len = a;
  }
  return Error{};
}

Error open(const OpenWith &with, const unsigned char *in, size_t n, unsigned char *out, size_t *len) {
  *len = 0;
  // The sealed format's files are for a key or a passphrase.
  if (starts_sealed(in, n)) return fail(Code::kWrongKey, Subject::kSource);
  const Kind kind = kind_of(in, n);
  if (kind == Kind::kNeither) return fail(Code::kNotSealed, Subject::kSource);
  sealed::MemorySource mem(in, n);
  ArmorSource armor(mem);
  SegmentSource &src = kind == Kind::kArmored ? static_cast<SegmentSource &>(armor) : mem;
  Keys k;
  size_t consumed = 0;
  Error e = read_header(src, &with, &k, &consumed);
  SegmentCipher cipher;
  if (e.ok()) e = cipher.begin(k.payload, false);
  sealed::MemorySink sink(out);
  if (e.ok()) e = open_segments(cipher, src, sink, nullptr, kRules);
  *len = sink.written();
  return e;
}

Error seal_file(const char *src, const char *dst_path, const SealTo &to, const Progress *progress) {
  sealed::Fd in;
  Destination dst;
  uint64_t total = 0;
  Error e = sealed::open_ends(src, dst_path, &in, &dst, &total);
  // The header first: a refused recipient or passphrase writes nothing.
  HeapPtr<unsigned char> start(static_cast<unsigned char *>(std::calloc(kSealedSegment, 1)));
  if (e.ok() && !start) e = fail(Code::kNoMemory);
  Keys k;
  size_t start_len = 0;
  if (e.ok()) e = write_start(to, &k, start.get(), &start_len);
  if (!e.ok()) return e;
  sealed::FdSource plain(in.fd, true);
  if (!plain.ready()) return fail(Code::kNoMemory);
  SegmentCipher cipher;
  e = cipher.begin(k.payload, true);
  sealed::Tally tally{progress, 0, total};
  if (e.ok() && !to.armor) e = sealed::seal_to(dst, start.get(), start_len, cipher, plain, &tally);
  if (e.ok() && to.armor) e = seal_armored(dst, start.get(), start_len, cipher, plain, &tally);
  return e.ok() ? dst.commit() : e;
}

namespace {

// A descriptor's age file: the descriptor read through a window, and the
// armor decoded from it when there is one.
struct Reader {
  explicit Reader(sealed::FdSource &bytes) : raw(bytes), armor(bytes) {}
  SegmentSource &source() { return armored ? static_cast<SegmentSource &>(armor) : raw; }
  sealed::FdSource &raw;
  ArmorSource armor;
  bool armored = false;
};

}  // namespace

Error open_opened(Destination &dst, uint64_t total, sealed::FdSource &raw, const OpenWith &with,
                  const Progress *progress) {
  const unsigned char *at = nullptr;
  size_t have = 0;
  Error e = raw.peek(kKindWindow, &at, &have);
  if (!e.ok()) return e;
  // The sealed format's files are for a key or a passphrase.
  if (starts_sealed(at, have)) return fail(Code::kWrongKey, Subject::kSource);
  const Kind kind = kind_of(at, have);
  if (kind == Kind::kNeither) return fail(Code::kNotSealed, Subject::kSource);
  Reader reader(raw);
  reader.armored = kind == Kind::kArmored;
  Keys k;
  size_t consumed = 0;
  e = read_header(reader.source(), &with, &k, &consumed);
  SegmentCipher cipher;
  if (e.ok()) e = cipher.begin(k.payload, false);
  if (!e.ok()) return e;
  sealed::Tally tally{progress, reader.armored ? 0 : consumed, reader.armored ? 0 : total};
  e = sealed::open_to(dst, cipher, reader.source(), &tally, kRules);
  return e.ok() ? dst.commit() : e;
}

Error open_file(const char *src, const char *dst_path, const OpenWith &with, const Progress *progress) {
  sealed::Fd in;
  Destination dst;
  uint64_t total = 0;
  Error e = sealed::open_ends(src, dst_path, &in, &dst, &total);
  if (!e.ok()) return e;
  sealed::FdSource raw(in.fd, false);
  if (!raw.ready()) return fail(Code::kNoMemory);
  return open_opened(dst, total, raw, with, progress);
}

}  // namespace age
}  // namespace vexan
