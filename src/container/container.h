// The encrypted file container: a 128-byte header (big-endian plaintext
// length and magic, then zeros) followed by the AES-128-CBC body.
#pragma once

#include "cipher/aes.h"
#include "common/error.h"
#include "common/formats.h"
#include "common/progress.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vexan {

constexpr uint32_t CONFIG_QV_AES_MAGIC_NUM = kContainerMagic;
constexpr size_t kHeaderLen = 128;

// The fields of a header, decoded from big-endian.
struct Header {
  int32_t org_file_len;
  uint32_t magic;
};

// The rules a container keeps, each a flag of ContainerCheck::flaws when
// broken.
enum Flaw : unsigned {
  kFlawShortHeader = 1u << 0,     // fewer than kHeaderLen bytes
  kFlawBadMagic = 1u << 1,        // a magic other than CONFIG_QV_AES_MAGIC_NUM
  kFlawNegativeLength = 1u << 2,  // an original length below 0 (decrypts to nothing)
  kFlawCutBlock = 1u << 3,        // a body that is no whole number of 16-byte blocks
  kFlawLengthPastBody = 1u << 4,  // an original length larger than the body
  kFlawSealed = 1u << 5,          // no container: a sealed message (with kFlawShortHeader or kFlawBadMagic)
};

struct ContainerCheck {
  Header header;   // decoded unless the header is short
  size_t got;      // the bytes of the header there were, up to kHeaderLen
  long long body;  // the body's length, -1 when the size is not known
  unsigned flaws;  // the Flaws found
  // The length decryption writes: the original length, 0 for a negative one.
  size_t out_len() const { return header.org_file_len > 0 ? static_cast<size_t>(header.org_file_len) : 0; }
};

// check_container judges a container by the |got| bytes at |raw| that
// start it and by |size|, its length from the header on (-1 when it is not
// known: a pipe). With a short header that is the only flaw judged; the
// body's two rules need the size. Each caller decides which flaws refuse
// it: the module decrypts a cut last block as if completed with zeros and
// a negative length to nothing, the tool refuses a cut body before any
// work, and inspect says each flaw.
ContainerCheck check_container(const unsigned char *raw, size_t got, long long size);

// probe_container reads the header of the regular file at |path| (of a
// descriptor the process holds, from where it stands, without moving it)
// and checks it with its size. A path that is no regular file is refused
// before it is opened, and is opened non-blocking, so that one that became
// a FIFO meanwhile does not wait.
Error probe_container(const char *path, ContainerCheck *check);

enum class Direction : unsigned char { kEncrypt, kDecrypt };

// crypt_file encrypts the file |src_path| into a container at |dst_path|, or
// decrypts a container back into the plaintext, under the 16 bytes of |key|.
// Decryption prints its three diagnostic lines (and "magic number is error!"
// for a wrong magic) to |diag|. |progress| (or null) hears after each chunk
// how far the source has been read. On failure the destination is as it
// was, unless it is written in place (see destination.h).
Error crypt_file(const char *src_path, const char *dst_path, Direction direction,
                 const unsigned char (&key)[kAesKeyLen], FILE *diag, const Progress *progress);

}  // namespace vexan
