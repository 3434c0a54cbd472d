// vexan: the module's AES and RSA routines from the shell, a native program
// over the core that needs no Lua.
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/signals.h"

#include <fcntl.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace vexan::tool;

// A command: its options besides the global ones, and how many positionals
// it takes (|what| names them in a usage error).
struct Command {
  const char *name;
  int (*run)(const Args &args);
  unsigned options;
  int min, max;
  const char *what;
};

constexpr unsigned kAesKey = kOptKey | kOptKeyFile;
constexpr Command kCommands[] = {
    {"encrypt-file", cmd_encrypt_file, kAesKey, 2, 2, "SRC DST"},
    {"decrypt-file", cmd_decrypt_file, kAesKey, 2, 2, "SRC DST"},
    {"inspect", cmd_inspect, 0, 1, 1, "FILE"},
    {"encrypt", cmd_encrypt, kAesKey, 0, 1, "at most one TEXT"},
    {"decrypt", cmd_decrypt, kAesKey, 0, 1, "at most one HEX"},
    {"keygen", cmd_keygen, kOptOut | kOptForce, 0, 0, "no arguments besides --out PATH"},
    {"rsa-encrypt", cmd_rsa_encrypt, kOptKeyFile, 0, 1, "at most one TEXT"},
    {"rsa-decrypt", cmd_rsa_decrypt, kOptKeyFile, 0, 1, "at most one HEX"},
    {"seal", cmd_seal, kAesKey | kOptPassphrase | kOptPassphraseFile, 2, 2, "SRC DST"},
    {"open", cmd_open, kAesKey | kOptPassphrase | kOptPassphraseFile, 2, 2, "SRC DST"},
    {"sign-keygen", cmd_sign_keygen, kOptPublicKey | kOptSecretKey | kOptForce, 0, 0,
     "no arguments besides -p, -s"},
    {"sign", cmd_sign, kOptSecretKey | kOptMessage | kOptSignatureFile | kOptComment | kOptSignify, 0, 0,
     "no arguments besides -s, -m, -x, -t"},
    {"verify", cmd_verify, kOptPublicKey | kOptPublicKeyText | kOptMessage | kOptSignatureFile, 0, 0,
     "no arguments besides -p or -P, -m, -x"},
};

// A closed standard descriptor would go to the next file opened, and a line
// meant for the terminal would land in that file: each is held by /dev/null,
// read-only, so that writing to it fails as it would have.
void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDONLY) != fd) return;
}

int dispatch(int argc, char **argv) {
  Args args;
  int rc = parse_command_line(argc, argv, &args);
  if (rc != kExitOk) return rc;
  if (args.given & kOptHelp) {
    usage();
    return kExitOk;
  }
  if (args.given & kOptVersion) {
    version();
    return kExitOk;
  }
  if (!args.command) return usage_error("no command given");
  if (!std::strcmp(args.command, "help")) {
    usage();
    return kExitOk;
  }
  if ((args.given & kOptQuiet) && (args.given & kOptProgress))
    return usage_error("--quiet and --progress contradict each other");
  set_quiet(args.given & kOptQuiet);
  for (const Command &c : kCommands) {
    if (std::strcmp(args.command, c.name) != 0) continue;
    rc = check_command(args, c.options, c.min, c.max, c.what);
    return rc == kExitOk ? c.run(args) : rc;
  }
  return usage_error("unknown command %s", args.command);
}

}  // namespace

int main(int argc, char **argv) {
  // It holds keys and plaintext: no core dump, and no other process of the
  // same user may trace it or read its memory (as key agents do).
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  hold_standard_descriptors();
  install_signal_cleanup();
  int rc = dispatch(argc, argv);
  const vexan::Error out = output_error();
  if (!out.ok() && rc == kExitOk)
    rc = fail_message("cannot write standard output: %s", vexan::error_message(out));
  return rc;
}
