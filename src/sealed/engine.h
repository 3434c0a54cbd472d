// What sealing strings and files share: the header and the key derivation,
// which end in a SegmentCipher keyed with the payload key.
#pragma once

#include "common/error.h"
#include "common/owners.h"
#include "sealed/sealed.h"
#include "sealed/segments.h"

#include <cstddef>
#include <cstdint>

namespace vexan {
namespace sealed {

// What the message is sealed under: a key, or a passphrase.
struct Keying {
  const unsigned char *key = nullptr;  // kKeyLen bytes
  const Passphrase *passphrase = nullptr;
};

// The subkeys of one message, and the segment cipher keyed with the
// payload key, for one direction.
class Engine {
 public:
  Engine() = default;
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  // seal_begin draws a salt, derives the subkeys and writes the header to
  // |header| (room for kPassphraseHeaderLen bytes), its length to |*len|.
  Error seal_begin(const Keying &keying, Context context, unsigned char *header, size_t *len);
  // header_length returns the length of the header that the |n| bytes at
  // |start| begin, as far as they tell (kHeaderLen when they do not).
  static size_t header_length(const unsigned char *start, size_t n);
  // open_begin checks the |n| bytes at |header| (n may be short of a
  // header, or hold more) and derives the subkeys: kNotSealed,
  // kUnsupported, kCutShort or kWrongKey when it fails.
  Error open_begin(const Keying &keying, Context context, const unsigned char *header, size_t n);

  // cipher: the payload's cipher, keyed once seal_begin or open_begin
  // succeeded.
  SegmentCipher &cipher() { return cipher_; }

 private:
  Error derive(const Keying &keying, Context context, const unsigned char *header,
               unsigned char (&mac_key)[kMacLen]);

  SegmentCipher cipher_;
  MdCtx md_;  // the HMACs' digest context, made by derive
  Wiped<kPayloadKeyLen> payload_key_{};
  Wiped<kKeyLen> stretched_{};  // scrypt's output, for a passphrase
};

// The errors open reports for its causes.
inline Error not_sealed() { return fail(Code::kNotSealed, Subject::kSource); }
inline Error cut_short() { return fail(Code::kCutShort, Subject::kSource); }

}  // namespace sealed
}  // namespace vexan
