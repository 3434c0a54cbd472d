// The format detector: each format's first bytes, the edges of its window,
// and heads that are almost one of them.
#include "common/formats.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vexan::Format;

// Each row is judged twice, as it stands and with more bytes behind it, so a match must rest on
// the prefix alone and a near miss must stay a miss in longer input.
TEST(DetectFormat, TellsEachFormatByItsFirstBytes) {
  // The armor line is 34 characters, so 30 spaces end it exactly at byte 64; the row that adds one
  // more space ends it at 65 and must give none.
  const std::string spaces(30, ' ');
  struct Case {
    std::string head;
    Format want;
    const char *why;
  };
  // Heads holding zero bytes need the explicit length: a string built from a bare literal stops at
  // the first zero, and the container rows, which begin with one, would come out empty.
  const Case cases[] = {
      {std::string("VXBOX\x1a\x01\x00", 8), Format::sealed_bytes, "the sealed magic"},
      {std::string("VXBOX\x1a", 6), Format::sealed_bytes, "the magic alone"},
      {std::string("VXBOX", 5), Format::none, "short of the magic"},
      {std::string("VXBOX\x1b", 6), Format::none, "the magic's last byte wrong"},
      {"5658424f581a0100", Format::sealed_hex, "the magic's digits"},
      {"5658424F581A", Format::sealed_hex, "upper case digits"},
      {"5658424f581", Format::none, "a digit short"},
      {"5658424f581b", Format::none, "another byte's digits"},
      {" 5658424f581a", Format::none, "no whitespace before hex"},
      {std::string("\x00\x00\x00\x10\x00\x00\xac\xac", 8), Format::container, "0xACAC big-endian at byte 4"},
      {std::string("\x00\x00\x00\x10\xac\xac\x00\x00", 8), Format::none, "0xACAC little-endian"},
      {std::string("\x00\x00\x00\x10\x00\x00\xac", 7), Format::none, "short of the container's magic"},
      {"age-encryption.org/v1\n-> X25519 ", Format::age_binary, "the age intro"},
      {"age-encryption.org/v2\n", Format::age_binary, "another version is still age's"},
      {"age-encryption.org", Format::none, "short of the intro"},
      {"-----BEGIN AGE ENCRYPTED FILE-----\n", Format::age_armor, "the armor"},
      {"\r\n\t -----BEGIN AGE ENCRYPTED FILE-----", Format::age_armor, "whitespace before the armor"},
      {spaces + "-----BEGIN AGE ENCRYPTED FILE-----", Format::age_armor, "the armor ending at byte 64"},
      {spaces + " -----BEGIN AGE ENCRYPTED FILE-----", Format::none, "the armor ending past byte 64"},
      {"-----BEGIN AGE ENCRYPTED FILE----", Format::none, "short of the armor's line"},
      {"-----BEGIN PGP MESSAGE-----", Format::none, "another armor"},
      {"", Format::none, "empty"},
      {"hello, world\n", Format::none, "text"},
  };
  for (const Case &c : cases) {
    const auto *p = reinterpret_cast<const unsigned char *>(c.head.data());
    EXPECT_EQ(c.want, vexan::detect_format(p, c.head.size())) << c.why;
    // What follows the head changes nothing.
    const std::string longer = c.head + std::string(100, 'x');
    // The filler must not complete a short head. 'x' is no hex digit, so 5658424f581x still lacks
    // its twelfth digit, and VXBOXx still lacks the byte 0x1a.
    EXPECT_EQ(c.want,
              vexan::detect_format(reinterpret_cast<const unsigned char *>(longer.data()), longer.size()))
        << c.why << " (more bytes)";
  }
}

// The space after the stanza's name is part of the match: it tells scrypt from scryptx, and a head
// cut just before it is refused. The salt and work factor are not needed, as the second row shows.
TEST(DetectFormat, AgeForPassphraseIsTheScryptStanzaFirst) {
  struct Case {
    const char *head;
    bool want;
  };
  for (const Case &c :
       {Case{"age-encryption.org/v1\n-> scrypt c2FsdA 18\n", true},
        Case{"age-encryption.org/v1\n-> scrypt ", true}, Case{"age-encryption.org/v1\n-> scrypt", false},
        Case{"age-encryption.org/v1\n-> X25519 abc\n", false},
        Case{"age-encryption.org/v1\n-> scryptx ", false}}) {
    const std::string h = c.head;
    EXPECT_EQ(c.want, vexan::age_for_passphrase(reinterpret_cast<const unsigned char *>(h.data()), h.size()))
        << c.head;
  }
}

}  // namespace
