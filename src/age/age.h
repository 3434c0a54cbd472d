// Sealing to public keys and passphrases in the age v1 format, which the
// standard age tools read and write:
//   header   "age-encryption.org/v1", one stanza per recipient (X25519:
//            the file key wrapped for a public key; scrypt: for a
//            passphrase, alone), "---" and the header's HMAC-SHA-256 under
//            a key derived from the file key
//   payload  a 16-byte nonce, then the same 64 KiB segments as the sealed
//            format, under a key derived from the file key and the nonce
// either binary or in the ASCII armor (PEM, "AGE ENCRYPTED FILE").
#pragma once

#include "common/error.h"
#include "common/progress.h"

#include <cstddef>
#include <cstdint>

namespace vexan {
namespace age {

constexpr size_t kFileKeyLen = 16;
constexpr size_t kX25519Len = 32;

// An X25519 public key, "age1..." in Bech32.
struct Recipient {
  unsigned char key[kX25519Len];
};
// An X25519 private key, "AGE-SECRET-KEY-1..."; its owner wipes it.
struct Identity {
  unsigned char secret[kX25519Len];
};

// The lengths of the texts, without the terminating zero.
constexpr size_t kRecipientTextLen = 4 + 52 + 6;
constexpr size_t kIdentityTextLen = 16 + 52 + 6;

// parse_recipient / parse_identity read the |len| characters at |s|:
// kBadRecipient / kBadIdentity for anything but one of the format's.
Error parse_recipient(const char *s, size_t len, Recipient *r);
Error parse_identity(const char *s, size_t len, Identity *id);
// format_* write the zero-terminated text.
void format_recipient(const Recipient &r, char (&out)[kRecipientTextLen + 1]);
void format_identity(const Identity &id, char (&out)[kIdentityTextLen + 1]);
// new_identity draws a fresh identity; recipient_of computes its public key.
Error new_identity(Identity *id);
Error recipient_of(const Identity &id, Recipient *r);

// scrypt's work factor (log2 N) written by default, as age writes it: 2^18
// needs 256 MiB of memory, more than a small device may have.
constexpr int kDefaultWorkFactor = 18;
// writer_work_factor is the default to write here: the largest work factor
// up to kDefaultWorkFactor whose memory fits in a quarter of what this
// process may take, never below kLeastDefaultWorkFactor (16 MiB).
constexpr int kLeastDefaultWorkFactor = 14;
int writer_work_factor();
// The largest work factor opened by default, as age opens it; at most
// kWorkFactorCeiling can be asked for.
constexpr int kMaxWorkFactor = 22;
constexpr int kWorkFactorCeiling = 30;
// work_factor_memory: the bytes scrypt takes at |work_factor|.
// work_factor_fits: kScryptMemory (with the work factor and its memory)
// when that is more than half of what this process may take, so that
// sealing and opening refuse it before allocating.
uint64_t work_factor_memory(int work_factor);
Error work_factor_fits(int work_factor);

// What a message is sealed to: X25519 recipients, or one passphrase.
struct SealTo {
  const Recipient *recipients = nullptr;
  size_t count = 0;
  const unsigned char *passphrase = nullptr;
  size_t passphrase_len = 0;
  int work_factor = kDefaultWorkFactor;
  bool armor = false;
};

// What a message is opened with: identities, or a passphrase.
struct OpenWith {
  const Identity *identities = nullptr;
  size_t count = 0;
  const unsigned char *passphrase = nullptr;
  size_t passphrase_len = 0;
  int max_work_factor = kMaxWorkFactor;
};

// sealed_length is the length of the sealed form of |n| bytes, or 0 when it
// would not fit in a size_t.
size_t sealed_length(const SealTo &to, size_t n);
// seal writes the sealed form of |plain| to |out| (sealed_length bytes) and
// its length to |*len|.
Error seal(const SealTo &to, const unsigned char *plain, size_t n, unsigned char *out, size_t *len);
// open opens the |n| bytes at |in| (binary or armored) into |out|, which
// holds n bytes, the plaintext's length in |*len|. Fails with kNotSealed,
// kUnsupported, kMalformed, kNoIdentity, kWrongPassphrase, kWorkFactor,
// kScryptMemory, kForged or kCutShort;
// |out| may then hold plaintext that authenticated, which the caller
// wipes.
Error open(const OpenWith &with, const unsigned char *in, size_t n, unsigned char *out, size_t *len);

// seal_file and open_file stream the file at |src| into |dst| through the
// destination model, as the sealed format's file calls do; what they write
// in place they write once it has authenticated.
Error seal_file(const char *src, const char *dst, const SealTo &to, const Progress *progress = nullptr);
Error open_file(const char *src, const char *dst, const OpenWith &with, const Progress *progress = nullptr);

}  // namespace age
}  // namespace vexan
