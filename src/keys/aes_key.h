// The AES key of a file call: a key string, or the path of a key file.
#pragma once

#include "cipher/aes.h"
#include "common/error.h"

#include <cstddef>

namespace vexan {

// load_aes_key fills |key| from the |len| bytes at |text|: with
// |from_file|, |text| is the path of a key file and the key its first 16
// bytes, no more of it read (see read_file_head); otherwise the key is the
// text's first 16 bytes (see fit_aes_key). Either way a shorter one is
// completed with zero bytes. Fails, with |key| zeroed, when the key file
// cannot be opened or read or is a directory. The caller wipes |key|, also
// after a failure.
Error load_aes_key(const char *text, size_t len, bool from_file, unsigned char (&key)[kAesKeyLen]);

}  // namespace vexan
