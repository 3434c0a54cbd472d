// An RSA key file: the lines n=HEX, e=HEX and, for a private key, d=HEX,
// as keygen writes them.
#pragma once

#include "common/owners.h"

namespace vexan::tool {

// The numbers as zero-terminated hex texts; a number the file lacks is an
// empty buffer.
struct RsaKeyText {
  SecretBuf n, e, d;
};

// read_rsa_key_file reads the key file at |path| (up to 64 KiB) and takes
// each number from the last "n=", "e=" or "d=" followed by hex digits,
// wherever it stands. Refuses a file without n and e, or without d when
// |need_private|. Returns kExitOk, or kExitFail once the failure has been
// printed.
int read_rsa_key_file(const char *path, bool need_private, RsaKeyText *key);

}  // namespace vexan::tool
