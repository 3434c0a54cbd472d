/*
 * Checks the hex decoder and encoder against slow references from the C library: strtol gives the
 * expected byte for a pair, snprintf the expected text for a byte. Malformed pairs are not
 * rejected but must decode to whatever strtol makes of them. The decoding tests go from single
 * pairs to long texts and then to buffers decoded onto themselves, where the expected bytes have
 * to be computed before the call overwrites the text. The encoder gets the same treatment,
 * including input that shares its output buffer.
 */
#include "cipher/hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using vexan::bytes_to_hex;
using vexan::hex_to_bytes;

namespace {

// The copy adds the terminator strtol needs, so it cannot read on into the next pair. Text without
// a number gives 0, and a negative result wraps in the cast: "-1" becomes 0xFF.
unsigned char strtol_byte(const char *pair) {
  char s[3] = {pair[0], pair[1], 0};
  return static_cast<unsigned char>(std::strtol(s, nullptr, 16));
}

std::string encode(const std::vector<unsigned char> &bytes) {
  // The extra character is for the terminator bytes_to_hex writes. Filling with '?' makes a
  // missing terminator show up in the check below; it is then dropped so that callers compare
  // digits alone.
  std::string out(2 * bytes.size() + 1, '?');
  bytes_to_hex(bytes.data(), bytes.size(), &out[0]);
  EXPECT_EQ('\0', out.back());
  out.pop_back();
  return out;
}

std::string printf_hex(const std::vector<unsigned char> &bytes) {
  std::string out;
  char d[3];
  for (unsigned char b : bytes) {
    std::snprintf(d, sizeof d, "%02X", b);
    out += d;
  }
  return out;
}

}  // namespace

TEST(HexDecode, EveryPairAsStrtolConvertsIt) {
  // Zero bytes included: one ends the pair's text as it ends a C string.
  for (int c0 = 0; c0 < 256; ++c0) {
    for (int c1 = 0; c1 < 256; ++c1) {
      const char pair[3] = {static_cast<char>(c0), static_cast<char>(c1), 0};
      // A decoder that reported one byte but stored none would leave 0xEE here and fail on nearly
      // all pairs.
      unsigned char out = 0xEE;
      ASSERT_EQ(1u, hex_to_bytes(pair, 2, &out));
      ASSERT_EQ(strtol_byte(pair), out) << "pair 0x" << std::hex << c0 << " 0x" << c1;
    }
  }
}

TEST(HexDecode, Examples) {
  struct Row {
    const char *text;
    std::vector<unsigned char> bytes;
    const char *why;
  } rows[] = {
      {"00ab0F", {0x00, 0xAB, 0x0F}, "either case"},
      {"00ab0", {0x00, 0xAB}, "odd last character ignored"},
      {"", {}, "empty text"},
      {"-1+f f", {0xFF, 0x0F, 0x0F}, "signs and white space as strtol takes them"},
      {"1gzz0x", {0x01, 0x00, 0x00}, "non-digits"},
  };
  for (const Row &r : rows) {
    const size_t len = std::strlen(r.text);
    // One guard byte follows the room for the result. For "00ab0", len / 2 is 2, so out[2] must
    // still be 0xEE after the call.
    std::vector<unsigned char> out(len / 2 + 1, 0xEE);
    EXPECT_EQ(r.bytes.size(), hex_to_bytes(r.text, len, out.data())) << r.why;
    EXPECT_EQ(r.bytes, std::vector<unsigned char>(out.begin(), out.end() - 1)) << r.why;
    EXPECT_EQ(0xEE, out.back()) << r.why << ": wrote past len / 2 bytes";
  }
}

TEST(HexDecode, LongTextsMatchStrtolPairByPair) {
  // Dense: malformed pairs everywhere. Sparse: long well-formed runs (the
  // vector paths) broken by an occasional malformed character.
  std::mt19937 rng(7);
  const std::string digits = "0123456789abcdefABCDEF", odd = " \t+-xXg\xff";
  for (int sparse : {0, 1}) {
    std::string text(100001, '0');
    for (char &c : text) {
      // In the dense text a quarter of the characters are malformed, which spoils about 7 pairs in
      // 16; in the sparse one about 200 characters in all.
      const bool malformed = sparse ? rng() % 500 == 0 : rng() % 4 == 0;
      c = malformed ? odd[rng() % odd.size()] : digits[rng() % digits.size()];
    }
    // Offsets shift the text's alignment, and the odd ones also pair the characters differently.
    // Offset 0 leaves an odd length, 100001, whose last character is ignored.
    for (size_t offset : {0, 1, 7}) {
      const char *t = text.c_str() + offset;
      const size_t len = text.size() - offset;
      std::vector<unsigned char> out(len / 2);
      ASSERT_EQ(out.size(), hex_to_bytes(t, len, out.data()));
      for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(strtol_byte(t + 2 * i), out[i])
            << "sparse " << sparse << " offset " << offset << " pair " << i;
    }
  }
}

TEST(HexDecode, InPlace) {
  std::vector<unsigned char> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 17 + 5);
  const std::string good = encode(bytes);
  // A malformed pair sends its group down the slow path, which reads the
  // group's text again: in place, that text must still be there.
  struct Row {
    size_t at;
    char c;
    const char *why;
  } rows[] = {
      {~size_t{0}, 0, "well-formed"},
      {1, 'g', "first pair"},
      {15, ' ', "eighth pair, end of the first group of eight"},
      {16, '-', "ninth pair"},
      {63, 'x', "end of the first 32 characters"},
      {1000, '+', "middle"},
      {1999, 'z', "last pair"},
  };
  for (const Row &r : rows) {
    std::string text = good;
    // The first row's index is the largest size_t, so it fails this test and the text stays
    // well-formed.
    if (r.at < text.size()) text[r.at] = r.c;
    std::vector<unsigned char> want(text.size() / 2);
    // Must run before the decode, which writes byte i over character i of the same string.
    for (size_t i = 0; i < want.size(); ++i) want[i] = strtol_byte(&text[2 * i]);
    hex_to_bytes(text.c_str(), text.size(), reinterpret_cast<unsigned char *>(&text[0]));
    EXPECT_EQ(want, std::vector<unsigned char>(text.begin(), text.begin() + 1000)) << r.why;
  }
}

TEST(HexDecode, ShortTextsInPlaceAndTheAllDigitsFlag) {
  // Every length up to a few groups of eight pairs (the short texts of
  // aes_dec), decoded in place, with one character at each position
  // replaced by something else than a digit, or none: the bytes are what
  // strtol makes of each pair, and the flag says whether every pair read
  // was a pair of digits (the odd last character is not read).
  const char odd[] = {'g', ' ', '-', '+', '\0', 'x'};
  for (size_t len = 0; len <= 69; ++len) {
    std::string good(len, '0');
    // 7 and 22 share no factor, so any 22 characters in a row use each digit once, and len shifts
    // the starting point.
    for (size_t i = 0; i < len; ++i) good[i] = "0123456789abcdefABCDEF"[(i * 7 + len) % 22];
    for (size_t at = 0; at <= len; ++at) {
      for (char c : odd) {
        std::string text = good;
        if (at < len) text[at] = c;
        std::vector<unsigned char> want(len / 2);
        for (size_t i = 0; i < want.size(); ++i) want[i] = strtol_byte(&text[2 * i]);
        // len / 2 * 2 is the number of characters read. With len 5 that is 4, so a bad character
        // at 4 goes unread and at == 5 means none was placed; both expect true.
        const bool digits = at >= len / 2 * 2;
        // Starts as the opposite of the expected value, so the call has to set the flag, even for
        // empty text.
        bool all_digits = !digits;
        ASSERT_EQ(len / 2,
                  hex_to_bytes(text.data(), len, reinterpret_cast<unsigned char *>(&text[0]), &all_digits));
        ASSERT_EQ(want, std::vector<unsigned char>(text.begin(), text.begin() + len / 2))
            << "length " << len << ", 0x" << std::hex << int{static_cast<unsigned char>(c)} << " at "
            << std::dec << at;
        ASSERT_EQ(digits, all_digits) << "length " << len << ", " << c << " at " << at;
        // Nothing was replaced at this position, so the other odd characters would repeat the same
        // case.
        if (at == len) break;
      }
    }
  }
}

TEST(HexEncode, MatchesPrintfUpperCase) {
  std::vector<unsigned char> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
  EXPECT_EQ(printf_hex(all), encode(all));
  EXPECT_EQ("00AB0F", encode({0x00, 0xAB, 0x0F}));
  EXPECT_EQ("", encode({}));
}

TEST(HexEncode, InPlaceFromTheSecondHalf) {
  for (size_t n = 0; n < 70; ++n) {
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 29 + 3);
    std::vector<char> buf(2 * n + 1);
    // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
    if (n) std::memcpy(buf.data() + n, bytes.data(), n);
    // Byte i is read from n + i and its digits go to 2i and 2i + 1, which is at most n + i. Going
    // forward, output therefore never reaches a byte still unread; the last byte is overwritten by
    // its own second digit.
    bytes_to_hex(reinterpret_cast<unsigned char *>(buf.data()) + n, n, buf.data());
    EXPECT_EQ(printf_hex(bytes), std::string(buf.data())) << "n = " << n;
  }
}

TEST(HexRoundTrip, WellFormedText) {
  // 4099 is 3 more than a multiple of 8, so a tail is left after whole groups of eight.
  std::vector<unsigned char> bytes(4099);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 131);
  const std::string text = encode(bytes);
  std::vector<unsigned char> back(bytes.size());
  hex_to_bytes(text.c_str(), text.size(), back.data());
  EXPECT_EQ(bytes, back);
}
