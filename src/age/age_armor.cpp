/*
 * Turns bytes into base64 lines between a begin and an end line, and back, in pieces of any size.
 * Encoding runs begin, encode as often as needed, then finish, with one or two leftover bytes
 * waiting in carry_ between calls. Decoding gathers characters in line_ until an LF, when
 * line_done checks or decodes the line and moves state_ forward; its finish then tells whole armor
 * from cut-short armor.
 */
#include "age/age_armor.h"

#include "age/age_format.h"
#include "common/wipe.h"

#include <cstdint>
#include <cstring>

namespace vexan {
namespace age {
namespace {

constexpr size_t kColumns = 64;

bool space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

Error bad_armor() { return fail(Code::kMalformed, Subject::kSource); }

}  // namespace

size_t ArmorEncoder::begin(char *out) {
  std::memcpy(out, kArmorBegin, sizeof kArmorBegin - 1);
  out[sizeof kArmorBegin - 1] = '\n';
  return kBeginLen;
}

// Completes a carried group of three first, so the last loop starts with carry_ empty. Each group
// adds 4 characters, so column_ meets kColumns exactly, after 48 bytes.
size_t ArmorEncoder::encode(const unsigned char *in, size_t n, char *out) {
  size_t o = 0;
  auto put4 = [&](const unsigned char *three) {
    o += base64_encode(three, 3, out + o);
    column_ += 4;
    if (column_ == kColumns) {
      out[o++] = '\n';
      column_ = 0;
    }
  };
  while (carried_ && n) {
    carry_[carried_++] = *in++;
    --n;
    if (carried_ == 3) {
      put4(carry_);
      carried_ = 0;
    }
  }
  for (; n >= 3; in += 3, n -= 3) put4(in);
  for (size_t i = 0; i < n; ++i) carry_[carried_++] = in[i];
  return o;
}

size_t ArmorEncoder::finish(char *out) {
  size_t o = 0;
  if (carried_) {
    o += base64_encode(carry_, carried_, out, true);
    column_ += 4;
    carried_ = 0;
  }
  // A padded group can fill the line without an LF; data that ended on a full line has column_ 0
  // and gets no blank line.
  if (column_) out[o++] = '\n';
  column_ = 0;
  std::memcpy(out + o, kArmorEnd, sizeof kArmorEnd - 1);
  o += sizeof kArmorEnd - 1;
  out[o++] = '\n';
  return o;
}

size_t ArmorEncoder::length(size_t n) {
  if (n > SIZE_MAX / 2) return 0;
  const size_t chars = (n + 2) / 3 * 4;
  // For 100 bytes, 136 characters take 3 line ends; the zero counted in sizeof kArmorEnd stands
  // for the final LF.
  return kBeginLen + chars + (chars + kColumns - 1) / kColumns + sizeof kArmorEnd;
}

ArmorEncoder::~ArmorEncoder() { wipe(carry_, sizeof carry_); }
ArmorDecoder::~ArmorDecoder() { wipe(line_, sizeof line_); }

Error ArmorDecoder::line_done(unsigned char *out, size_t *len) {
  size_t n = line_len_;
  line_len_ = 0;
  if (n && line_[n - 1] == '\r') --n;
  switch (state_) {
    case State::kBegin:
      if (n != sizeof kArmorBegin - 1 || std::memcmp(line_, kArmorBegin, n) != 0) return bad_armor();
      state_ = State::kBody;
      return Error{};
    case State::kBody:
    case State::kEnd: {
      if (n == sizeof kArmorEnd - 1 && std::memcmp(line_, kArmorEnd, n) == 0) {
        state_ = State::kAfter;
        return Error{};
      }
      // After a short line only the end may come.
      if (state_ == State::kEnd || n == 0 || n > kColumns) return bad_armor();
      size_t got = 0;
      if (!base64_decode(line_, n, out + *len, &got, true)) return bad_armor();
      *len += got;
      // Padding ends the data: a padded full line is the last one too.
      if (n < kColumns || line_[n - 1] == '=') state_ = State::kEnd;
      return Error{};
    }
    default:
      return bad_armor();
  }
}

// |*len| restarts at 0, but line_ and state_ carry over, so a call with just an LF can write the
// 48 bytes of a full line gathered earlier.
Error ArmorDecoder::feed(const unsigned char *in, size_t n, unsigned char *out, size_t *len) {
  *len = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = in[i];
    if (state_ == State::kLeading) {
      if (space(c)) continue;
      state_ = State::kBegin;
    }
    if (state_ == State::kAfter) {
      if (!space(c)) return bad_armor();
      continue;
    }
    if (c == '\n') {
      const Error e = line_done(out, len);
      if (!e.ok()) return e;
      continue;
    }
    // A line that fills the buffer before its LF is malformed, which bounds memory on input
    // without line ends.
    if (line_len_ == sizeof line_) return bad_armor();
    line_[line_len_++] = static_cast<char>(c);
  }
  return Error{};
}

Error ArmorDecoder::finish() const {
  // The end line may stand without its LF.
  if (state_ == State::kAfter) return Error{};
  const size_t end = sizeof kArmorEnd - 1;
  size_t n = line_len_;
  if (n && line_[n - 1] == '\r') --n;
  if ((state_ == State::kBody || state_ == State::kEnd) && n == end &&
      std::memcmp(line_, kArmorEnd, end) == 0)
    return Error{};
  return fail(Code::kCutShort, Subject::kSource);
}

}  // namespace age
}  // namespace vexan
