// What sealing strings and files share: the header, the key derivation and
// the per-segment AEAD calls.
#pragma once

#include "common/error.h"
#include "common/owners.h"
#include "sealed/sealed.h"

#include <cstddef>
#include <cstdint>

namespace vexan {
namespace sealed {

// The payload key's length: the AEAD's key.
constexpr size_t kPayloadKeyLen = 32;
constexpr size_t kNonceLen = 12;

// The subkeys of one message, and the AEAD context keyed with the payload
// key, for one direction.
class Engine {
 public:
  Engine() = default;
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;
  ~Engine();

  // seal_begin draws a salt, derives the subkeys and writes the header to
  // |header|.
  Error seal_begin(const unsigned char (&key)[kKeyLen], Context context, unsigned char *header);
  // open_begin checks the |n| bytes at |header| (n may be short of a
  // header) and derives the subkeys: kNotSealed, kUnsupported, kCutShort or
  // kWrongKey when it fails.
  Error open_begin(const unsigned char (&key)[kKeyLen], Context context, const unsigned char *header,
                   size_t n);

  // seal_segment seals segment |index| of |n| plaintext bytes from |in| to
  // |out|, its tag after them (n + kTagLen bytes).
  Error seal_segment(uint64_t index, bool last, const unsigned char *in, size_t n, unsigned char *out);
  // open_segment opens segment |index| of |n| bytes (tag included) from
  // |in| to |out|; false when it does not authenticate as that segment.
  bool open_segment(uint64_t index, bool last, const unsigned char *in, size_t n, unsigned char *out);

 private:
  Error derive(const unsigned char (&key)[kKeyLen], Context context, const unsigned char *salt,
               unsigned char (&mac_key)[kMacLen]);
  bool start(bool encrypt);

  CipherCtx ctx_;
  unsigned char payload_key_[kPayloadKeyLen] = {0};
};

// The errors open reports for its causes.
inline Error not_sealed() { return fail(Code::kNotSealed, Subject::kSource); }
inline Error forged() { return fail(Code::kForged, Subject::kSource); }
inline Error cut_short() { return fail(Code::kCutShort, Subject::kSource); }

}  // namespace sealed
}  // namespace vexan
