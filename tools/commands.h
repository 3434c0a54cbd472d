// The tool's commands. Each takes the arguments after its name and returns
// the exit status, having printed whatever went wrong.
#pragma once

namespace vexan::tool {

int cmd_encrypt(int argc, char **argv);
int cmd_decrypt(int argc, char **argv);
int cmd_encrypt_file(int argc, char **argv);
int cmd_decrypt_file(int argc, char **argv);
int cmd_inspect(int argc, char **argv);
int cmd_keygen(int argc, char **argv);
int cmd_rsa_encrypt(int argc, char **argv);
int cmd_rsa_decrypt(int argc, char **argv);
int cmd_seal(int argc, char **argv);
int cmd_open(int argc, char **argv);

}  // namespace vexan::tool
