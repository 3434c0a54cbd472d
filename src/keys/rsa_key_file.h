// An RSA key file: the lines n=HEX, e=HEX and, for a private key, d=HEX,
// as keygen writes them.
#pragma once

#include "common/error.h"
#include "common/owners.h"

#include <cstddef>

namespace vexan {

// The numbers as zero-terminated hex texts; a number the file lacks is an
// empty buffer.
struct RsaKeyText {
  SecretBuf n, e, d;
};

// Far more than the three numbers of any key this module makes or takes.
constexpr size_t kMaxRsaKeyFile = 64 * 1024;

// read_rsa_key_file reads the key file at |path| (read_file_head's way)
// and takes each number from the last "n=", "e=" or "d=" followed by hex
// digits, wherever it stands; which numbers a use needs is its caller's to
// judge. Fails with kTooManyKeys (Subject::kKeyFile) for a file over
// kMaxRsaKeyFile bytes, and as read_file_head does.
Error read_rsa_key_file(const char *path, RsaKeyText *key);

}  // namespace vexan
