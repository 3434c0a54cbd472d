// The age format's codecs against published vectors (BIP 173's Bech32
// test vectors) and the armor decoder fed in every split of its text.
#include "age/age_armor.h"
#include "age/age_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace vexan::age;

struct Vector {
  const char *text;
  const char *hrp;  // as written, for the case check
};

// BIP 173's valid Bech32 strings (checksum and charset), whose data parts
// decode to whole bytes.
const Vector kValid[] = {
    {"A12UEL5L", "A"},
    {"a12uel5l", "a"},
    {"an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
     "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio"},
    {"abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", "abcdef"},
    {"split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w", "split"},
    {"?1ezyfcl", "?"},
};

// BIP 173's invalid ones, with the part before the last "1" as the hrp.
const Vector kInvalid[] = {
    {"\x20"
     "1nwldj5",
     "\x20"},  // a character out of range in the hrp
    {"\x7f"
     "1axkwrx",
     "\x7f"},
    {"pzry9x8gf2tvdw0s3jn54khce6mua7l", ""},   // no separator
    {"1pzry9x8gf2tvdw0s3jn54khce6mua7l", ""},  // empty hrp
    {"x1b4n0q5v", "x"},                        // "b" is no data character
    {"li1dgmt3", "li"},                        // too short a checksum
    {"de1lg7wt\xff", "de"},                    // a character out of range
    {"A1G7SGD8", "A"},                         // checksum of the upper-case hrp
    {"10a06t8", ""},
    {"1qzzfhee", ""},
    {"A12uEL5L", "A"},  // mixed case
};

TEST(AgeBech32, AcceptsBip173Vectors) {
  for (const Vector &v : kValid) {
    unsigned char out[64];
    size_t n = 0;
    EXPECT_TRUE(bech32_decode(v.text, std::strlen(v.text), v.hrp, out, sizeof out, &n)) << v.text;
  }
  // The one of whole bytes re-encodes to itself.
  unsigned char out[64];
  size_t n = 0;
  const char *text = "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw";
  ASSERT_TRUE(bech32_decode(text, std::strlen(text), "abcdef", out, sizeof out, &n));
  char again[128];
  bech32_encode("abcdef", out, n, false, again);
  EXPECT_STREQ(text, again);
}

TEST(AgeBech32, RefusesBip173Vectors) {
  for (const Vector &v : kInvalid) {
    unsigned char out[64];
    size_t n = 0;
    EXPECT_FALSE(bech32_decode(v.text, std::strlen(v.text), v.hrp, out, sizeof out, &n))
        << "[" << v.text << "]";
  }
  // A valid string under another hrp, and data that overflows the room.
  unsigned char out[64];
  size_t n = 0;
  EXPECT_FALSE(bech32_decode("a12uel5l", 8, "b", out, sizeof out, &n));
  const char *text = "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw";
  EXPECT_FALSE(bech32_decode(text, std::strlen(text), "abcdef", out, 19, &n));
  // One data byte in two characters leaves two bits of padding: only zero
  // ones are the byte's encoding (the checksums are right for all three).
  EXPECT_TRUE(bech32_decode("a1qqqd87cq", 10, "a", out, sizeof out, &n));
  EXPECT_FALSE(bech32_decode("a1qpamnt9j", 10, "a", out, sizeof out, &n));
  EXPECT_FALSE(bech32_decode("a1qrw7jgkl", 10, "a", out, sizeof out, &n));
}

TEST(AgeBase64, AcceptsOnlyCanonicalText) {
  struct Row {
    const char *text;
    bool pad, ok;
    const char *bytes;
  } rows[] = {
      {"", false, true, ""},        {"Zg", false, true, "f"},    {"Zm8", false, true, "fo"},
      {"Zm9v", false, true, "foo"}, {"Zh", false, false, ""},    {"Zm9", false, false, ""},
      {"Zg==", false, false, ""},   {"Z", false, false, ""},     {"Zm9v\n", false, false, ""},
      {"Zg==", true, true, "f"},    {"Zm8=", true, true, "fo"},  {"Zg", true, false, ""},
      {"Zh==", true, false, ""},    {"Zg=", true, false, ""},    {"Z===", true, false, ""},
      {"Zm=v", true, false, ""},    {"Zm9v", true, true, "foo"}, {"-_8", false, false, ""},
  };
  for (const Row &r : rows) {
    unsigned char out[16];
    size_t n = 0;
    const bool ok = vexan::base64_decode(r.text, std::strlen(r.text), out, &n, r.pad);
    EXPECT_EQ(r.ok, ok) << r.text << " pad " << r.pad;
    if (ok && r.ok) {
      EXPECT_EQ(std::string(r.bytes), std::string(reinterpret_cast<char *>(out), n)) << r.text;
    }
  }
}

TEST(AgeArmor, DecodesTheSameAtEverySplit) {
  for (size_t len : {0u, 1u, 2u, 47u, 48u, 49u, 100u}) {
    std::vector<unsigned char> data(len);
    for (size_t i = 0; i < len; ++i) data[i] = static_cast<unsigned char>(i * 37 + 5);
    std::string text(ArmorEncoder::length(len), '\0');
    ArmorEncoder enc;
    size_t n = ArmorEncoder::begin(&text[0]);
    // Encoded in two pieces too.
    n += enc.encode(data.data(), len / 3, &text[n]);
    n += enc.encode(data.data() + len / 3, len - len / 3, &text[n]);
    n += enc.finish(&text[n]);
    ASSERT_EQ(text.size(), n) << len;
    for (const std::string &form : {text, "\r\n \t" + text + " \n"}) {
      for (size_t split = 0; split <= form.size(); ++split) {
        ArmorDecoder dec;
        std::vector<unsigned char> out(ArmorDecoder::bound(form.size()) + 64);
        size_t a = 0, b = 0;
        const auto *t = reinterpret_cast<const unsigned char *>(form.data());
        ASSERT_TRUE(dec.feed(t, split, out.data(), &a).ok()) << len << " at " << split;
        ASSERT_TRUE(dec.feed(t + split, form.size() - split, out.data() + a, &b).ok())
            << len << " at " << split;
        ASSERT_TRUE(dec.finish().ok()) << len << " at " << split;
        EXPECT_EQ(data, std::vector<unsigned char>(out.begin(), out.begin() + a + b))
            << len << " at " << split;
      }
    }
  }
}

}  // namespace
