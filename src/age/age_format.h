// The pieces of the age v1 format the faces never see: its text codecs
// (Bech32; base64 is cipher/base64.h's), the header, and the stanzas of the
// two recipient types. age.h is what the faces call.
#pragma once

#include "age/age.h"
#include "cipher/base64.h"
#include "common/error.h"
#include "common/progress.h"
#include "common/wipe.h"
#include "io/destination.h"
#include "sealed/segments.h"

#include <cstddef>
#include <cstdint>

namespace vexan {
namespace age {

// --- codecs (age_codec.cpp) ---

// bech32_encode writes |hrp| "1" the data part and checksum of the |n|
// bytes at |data|, in lower case or |upper| case, to |out| (room for
// strlen(hrp) + 1 + (n * 8 + 4) / 5 + 6 + 1 bytes, zero-terminated).
void bech32_encode(const char *hrp, const unsigned char *data, size_t n, bool upper, char *out);
// bech32_decode checks the Bech32 string of |len| characters at |s| (one
// case throughout, no length limit) and that its human-readable part is
// |hrp| in the case it is written in; decodes its data part into |out|,
// which holds |cap| bytes, and stores the count in |*n|.
bool bech32_decode(const char *s, size_t len, const char *hrp, unsigned char *out, size_t cap, size_t *n);

// --- primitives (age_recipients.cpp) ---

// x25519 computes the shared secret of |secret| and |peer| (or the public
// key of |secret| when |peer| is null): kCipherFailed when OpenSSL fails
// or the shared secret is zero (a low-order point).
Error x25519(const unsigned char (&secret)[32], const unsigned char *peer, unsigned char (&out)[32]);

// The keys of one message: its file key, and the payload key of its nonce;
// wiped when their owner goes.
struct Keys {
  unsigned char file[kFileKeyLen] = {0};
  unsigned char payload[32] = {0};  // ChaCha20-Poly1305's key
  Keys() = default;
  Keys(const Keys &) = delete;
  Keys &operator=(const Keys &) = delete;
  ~Keys() {
    wipe(file, sizeof file);
    wipe(payload, sizeof payload);
  }
};

// --- the header (age_header.cpp) ---

// The arguments of a stanza kept: the types known take at most three.
constexpr size_t kMaxArgs = 4;
// The largest header read: some 600 X25519 recipients.
constexpr size_t kMaxHeader = 65536;

// A stanza as parsed: pointers into the header text, its body decoded.
// Plain data, allocated zeroed.
struct Stanza {
  const char *args[kMaxArgs];
  size_t arg_len[kMaxArgs];
  size_t argc;                // all of them, also those past kMaxArgs
  const unsigned char *body;  // into the bodies of parse_header
  size_t body_len;
};

// As many as the header holds: the shortest stanza is "-> a" and an empty
// body line, six bytes.
constexpr size_t kMaxStanzas = kMaxHeader / 6;

struct Header {
  Stanza *stanzas = nullptr;  // up to kMaxStanzas, owned by the parser's caller
  size_t count = 0;
  size_t mac_covered = 0;  // bytes from the start through "---"
  unsigned char mac[32] = {0};
  size_t length = 0;  // the whole header, through the MAC line's LF
};

// Where parse_header stands with the bytes it was given.
enum class Parsed : unsigned char { kDone, kMore, kBad, kVersion };

// parse_header parses the header at the start of the |n| bytes at |text|:
// kMore when they end before it does (or before kMaxHeader bytes), kBad
// for a header the format refuses, kVersion for another version of it.
// |stanzas| holds kMaxStanzas entries; |bodies| kMaxHeader bytes for the
// decoded bodies.
Parsed parse_header(const unsigned char *text, size_t n, Header *h, Stanza *stanzas, unsigned char *bodies);

// header_mac computes the MAC of the |covered| bytes at |text| under
// |file_key|: kCipherFailed when OpenSSL fails.
Error header_mac(const unsigned char (&file_key)[kFileKeyLen], const unsigned char *text, size_t covered,
                 unsigned char (&mac)[32]);

// A stanza to write: its arguments (zero-terminated) and body.
struct StanzaOut {
  const char *args[3];
  size_t argc;
  unsigned char body[32 + 16];
  size_t body_len;
};

// The length of the header of these stanzas.
size_t header_length(const StanzaOut *stanzas, size_t count);
// write_header writes the header of |stanzas| with its MAC under
// |file_key| to |out| (header_length bytes).
Error write_header(const StanzaOut *stanzas, size_t count, const unsigned char (&file_key)[kFileKeyLen],
                   unsigned char *out);

// --- stanzas (age_recipients.cpp) ---

// wrap_x25519 / wrap_scrypt fill |out| with the stanza that gives
// |file_key| to the recipient; |text| is room for the stanza's argument
// texts (kStanzaText bytes), which |out| points into.
constexpr size_t kStanzaText = 96;
Error wrap_x25519(const Recipient &r, const unsigned char (&file_key)[kFileKeyLen], StanzaOut *out,
                  char (&text)[kStanzaText]);
Error wrap_scrypt(const unsigned char *pass, size_t pass_len, int log2_n,
                  const unsigned char (&file_key)[kFileKeyLen], StanzaOut *out, char (&text)[kStanzaText]);

// unwrap finds the file key in the stanzas of |h| for |with|: kNoIdentity
// when none of its identities matches, kMalformed for a stanza of a known
// type that the format refuses.
Error unwrap(const Header &h, const OpenWith &with, unsigned char (&file_key)[kFileKeyLen]);

// --- files (age_file.cpp) ---

// open_opened opens the age file that |raw| reads (it may have peeked at
// its first bytes, nothing skipped) into |dst|, opened for it with the
// source's size |total| (0: not known), as open_file does.
Error open_opened(Destination &dst, uint64_t total, sealed::FdSource &raw, const OpenWith &with,
                  const Progress *progress);

}  // namespace age
}  // namespace vexan
