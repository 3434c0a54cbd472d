// The sealed format: authenticated encryption of strings and files under a
// 16-byte key, with a fresh random salt per message. The README describes
// the format byte by byte; in short:
//   header   magic "VXBOX\x1a", version 1, key kind 0, a 16-byte salt, and
//            HMAC-SHA-256 of those 24 bytes under a key derived from the
//            key and salt (which tells a wrong key before any body byte)
//   segments 64 KiB of plaintext each (the last 0..64 KiB), each sealed
//            with the AEAD under a nonce of an 11-byte counter and a
//            last-segment flag, and followed by its 16-byte tag
// Strings are the same bytes, as hex text in the faces.
#pragma once

#include "common/error.h"
#include "common/formats.h"
#include "common/progress.h"

#include <cstddef>
#include <cstdint>

namespace vexan {
namespace sealed {

constexpr size_t kKeyLen = 16;
constexpr size_t kSaltLen = 16;
constexpr size_t kMacLen = 32;
constexpr size_t kMagicLen = kSealedMagicLen;
inline constexpr const unsigned char (&kMagic)[kMagicLen] = kSealedMagic;
constexpr unsigned char kVersion = 1;
constexpr unsigned char kKindKey = 0;
constexpr unsigned char kKindPassphrase = 1;
// magic, version, key kind, salt, header MAC
constexpr size_t kHeaderLen = kMagicLen + 2 + kSaltLen + kMacLen;
// the same with scrypt's parameters after the key kind
constexpr size_t kPassphraseHeaderLen = kHeaderLen + 3;
constexpr size_t kSegment = 65536;
constexpr size_t kTagLen = 16;

// An optional context: bytes bound into the keys, which opening must give
// again (a file name, a record's purpose). Empty by default.
struct Context {
  const unsigned char *bytes = nullptr;
  size_t len = 0;
};

// A passphrase, and the scrypt parameters that make the key of it (N =
// 2^log2_n). The defaults need 16 MiB and take about a second on a 32-bit
// MIPS device; opening takes them from the header.
struct Passphrase {
  const unsigned char *bytes = nullptr;
  size_t len = 0;
  unsigned char log2_n = 14;
  unsigned char r = 8;
  unsigned char p = 1;
};

// sealed_length returns the length of the sealed form of |n| bytes, or 0
// when it would not fit in a size_t.
size_t sealed_length(size_t n);

// seal writes the sealed form of the |n| bytes at |plain| to |out|, which
// holds sealed_length(n) bytes and does not overlap |plain|.
Error seal(const unsigned char (&key)[kKeyLen], Context context, const unsigned char *plain, size_t n,
           unsigned char *out);

// open checks and decrypts the |n| bytes at |in| into |out|, which holds n
// bytes and does not overlap |in|, and stores the plaintext's length in
// |*len|. Fails with kNotSealed, kUnsupported, kWrongKey (the context too),
// kForged or kCutShort; |out| may then hold the plaintext of segments that
// authenticated, which the caller wipes.
Error open(const unsigned char (&key)[kKeyLen], Context context, const unsigned char *in, size_t n,
           unsigned char *out, size_t *len);

// seal_file seals the file (or pipe, FIFO, /dev/stdin) at |src| into |dst|,
// through the destination model, in bounded memory. |progress| may be null.
Error seal_file(const char *src, const char *dst, const unsigned char (&key)[kKeyLen],
                const Progress *progress = nullptr);

// open_file opens the sealed file at |src| into |dst|, reading |src| once.
// A destination that is replaced (a regular file, a new name) shows nothing
// unless every segment authenticated, nor does a regular file (or block
// device) written in place: its plaintext waits in a private unnamed
// temporary (unnamed_temporary) until then, and is copied in. A pipe or a
// character device receives each segment once it has authenticated, and
// on failure keeps those.
Error open_file(const char *src, const char *dst, const unsigned char (&key)[kKeyLen],
                const Progress *progress = nullptr);

// The same under a passphrase (a header of kPassphraseHeaderLen bytes).
// Opening refuses scrypt parameters that would need more than 256 MiB, or
// more than 32 times the defaults' work (N * r * p above 2^22).
Error seal_file(const char *src, const char *dst, const Passphrase &passphrase,
                const Progress *progress = nullptr);
Error open_file(const char *src, const char *dst, const Passphrase &passphrase,
                const Progress *progress = nullptr);

// new_key fills |key| from OpenSSL's random generator.
Error new_key(unsigned char (&key)[kKeyLen]);

}  // namespace sealed
}  // namespace vexan
