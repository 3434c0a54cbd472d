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
Header decode_header(const unsigned char *raw);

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
