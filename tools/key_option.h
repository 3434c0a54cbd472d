// The AES key of a command: from --key KEY, --key - (one line of standard
// input, typed without echo at a terminal), --key-file PATH or, for the
// sealed commands, --key-hex HEX.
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
// once the failure has been printed; |key| is zero then.
//
// When |exact| (the sealed commands, which complete nothing), a key is
// exactly 16 bytes or written as 32 hex digits: --key-hex HEX, a key file
// or a line of standard input of 32 hex digits (a newline after them is
// allowed, as `openssl rand -hex 16` writes it). Any other length is
// refused with what it was and how to make a key.
int aes_key_option(const Args &args, bool confirm, unsigned char (&key)[kAesKeyLen], bool exact = false);

}  // namespace vexan::tool
