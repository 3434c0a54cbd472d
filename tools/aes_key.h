// The AES key of a command: from --key KEY, --key - (standard input) or
// --key-file PATH.
#pragma once

#include "cipher/aes.h"
#include "tools/cli.h"

namespace vexan::tool {

// get_aes_key fills |key| as the module does (the first 16 bytes, completed
// with zeros), refusing an empty key and warning of one of another length.
// Only the first bytes of a key file or of standard input are read, enough
// to tell its length from 16. Returns kExitOk, or kExitFail / kExitUsage
// once the failure has been printed; |key| is zero then.
int get_aes_key(const Args &args, unsigned char (&key)[kAesKeyLen]);

// parse_with_key parses the arguments of a command that takes |positional|
// positionals (|what| names them) and an AES key, then gets the key. Returns
// kExitOk, or the status once the failure has been printed.
int parse_with_key(int argc, char **argv, int positional, const char *what, Args *args,
                   unsigned char (&key)[kAesKeyLen]);

}  // namespace vexan::tool
