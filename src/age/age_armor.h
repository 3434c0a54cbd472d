// age's ASCII armor: strict PEM with the label "AGE ENCRYPTED FILE",
// padded base64 in lines of 64 columns. Both directions stream.
#pragma once

#include "common/error.h"
#include "common/formats.h"

#include <cstddef>

namespace vexan {
namespace age {

inline constexpr const char (&kArmorBegin)[sizeof kAgeArmorBegin] = kAgeArmorBegin;
constexpr char kArmorEnd[] = "-----END AGE ENCRYPTED FILE-----";

class ArmorEncoder {
 public:
  // The most encode writes for |n| bytes, and finish.
  static constexpr size_t bound(size_t n) { return (n + 2) / 3 * 4 + n / 48 + 2; }
  static constexpr size_t kFinishMax = 4 + 1 + sizeof kArmorEnd + 1;
  static constexpr size_t kBeginLen = sizeof kArmorBegin;  // with its LF
  // begin writes the first line (kBeginLen bytes).
  static size_t begin(char *out);
  size_t encode(const unsigned char *in, size_t n, char *out);
  size_t finish(char *out);
  ~ArmorEncoder();
  // The length of the whole armor of |n| bytes, or 0 past a size_t.
  static size_t length(size_t n);

 private:
  unsigned char carry_[3] = {0, 0, 0};
  size_t carried_ = 0;
  size_t column_ = 0;
};

class ArmorDecoder {
 public:
  ~ArmorDecoder();
  // The most feed writes for |n| bytes.
  static size_t bound(size_t n) { return n / 4 * 3 + 48; }
  // feed decodes the |n| characters at |in| into |out|, the count in
  // |*len|; kMalformed for armor the format refuses.
  Error feed(const unsigned char *in, size_t n, unsigned char *out, size_t *len);
  // finish checks that the armor ended (kCutShort when it did not).
  Error finish() const;

 private:
  enum class State : unsigned char { kLeading, kBegin, kBody, kEnd, kAfter };
  Error line_done(unsigned char *out, size_t *len);

  State state_ = State::kLeading;
  char line_[80];
  size_t line_len_ = 0;
};

}  // namespace age
}  // namespace vexan
