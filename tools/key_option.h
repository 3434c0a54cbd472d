// The AES key of a command: from --key KEY, --key - (one line of standard
// input, typed without echo at a terminal) or --key-file PATH.
#pragma once

#include "cipher/aes.h"
#include "tools/cli.h"

namespace vexan::tool {

// aes_key_option fills |key| as the module does (the first 16 bytes, completed
// with zeros), refusing an empty key and warning of one of another length.
// Only the first bytes of a key file are read, enough to tell its length
// from 16; --key - reads one line and nothing past it. At a terminal the
// key is asked for, twice when |confirm| (a key that encrypts: a typing
// error would lose the data). Returns kExitOk, or kExitFail / kExitUsage
// once the failure has been printed; |key| is zero then. When |exact|, a key
// of any other length than 16 bytes is refused instead (the sealed format
// completes nothing).
int aes_key_option(const Args &args, bool confirm, unsigned char (&key)[kAesKeyLen], bool exact = false);

}  // namespace vexan::tool
