// vexan: the module's AES and RSA routines from the shell, a native program
// over the core that needs no Lua.
#include "fileenc/destination.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/signals.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace {

using vexan::tool::kExitFail;
using vexan::tool::kExitOk;

struct Command {
  const char *name;
  int (*run)(int argc, char **argv);
};

constexpr Command kCommands[] = {
    {"encrypt-file", vexan::tool::cmd_encrypt_file}, {"decrypt-file", vexan::tool::cmd_decrypt_file},
    {"inspect", vexan::tool::cmd_inspect},           {"encrypt", vexan::tool::cmd_encrypt},
    {"decrypt", vexan::tool::cmd_decrypt},           {"keygen", vexan::tool::cmd_keygen},
    {"rsa-encrypt", vexan::tool::cmd_rsa_encrypt},   {"rsa-decrypt", vexan::tool::cmd_rsa_decrypt},
};

// A closed standard descriptor would go to the next file opened, and a line
// meant for the terminal would land in that file: each is held by /dev/null,
// read-only, so that writing to it fails as it would have.
void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDONLY) != fd) return;
}

int dispatch(int argc, char **argv) {
  if (argc < 2) return vexan::tool::usage_error("no command given");
  const char *name = argv[1];
  if (!std::strcmp(name, "--help") || !std::strcmp(name, "-h") || !std::strcmp(name, "help")) {
    vexan::tool::usage();
    return kExitOk;
  }
  for (const Command &c : kCommands)
    if (!std::strcmp(name, c.name)) return c.run(argc - 2, argv + 2);
  return vexan::tool::usage_error("unknown command %s", name);
}

}  // namespace

int main(int argc, char **argv) {
  hold_standard_descriptors();
  vexan::tool::install_signal_cleanup();
  vexan::track_temporaries_for_signals();
  vexan::tool::at_fatal_signal(vexan::remove_temporary_in_flight);
  int rc = dispatch(argc, argv);
  const vexan::Error out = vexan::tool::output_error();
  if (!out.ok() && rc == kExitOk)
    rc = vexan::tool::fail_message("cannot write standard output: %s", vexan::error_message(out));
  return rc;
}
