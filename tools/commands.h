// The tool's commands. Each takes the parsed command line, checked against
// the command's entry in main's table, and returns the exit status, having
// printed whatever went wrong.
#pragma once

#include "tools/cli.h"

namespace vexan::tool {

int cmd_encrypt(const Args &args);
int cmd_decrypt(const Args &args);
int cmd_encrypt_file(const Args &args);
int cmd_decrypt_file(const Args &args);
int cmd_inspect(const Args &args);
int cmd_keygen(const Args &args);
int cmd_rsa_encrypt(const Args &args);
int cmd_rsa_decrypt(const Args &args);
int cmd_seal(const Args &args);
int cmd_open(const Args &args);
int cmd_age_keygen(const Args &args);
int cmd_new_key(const Args &args);
int cmd_sign_keygen(const Args &args);
int cmd_sign(const Args &args);
int cmd_verify(const Args &args);

}  // namespace vexan::tool
