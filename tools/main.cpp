// vexan: the module's AES and RSA routines, the sealed format and
// signatures from the shell, a native program over the core that needs no
// Lua.
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/signals.h"

#include <fcntl.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using namespace vexan::tool;

// A command: its options besides the global ones, how many positionals it
// takes (|what| names them in a usage error), and its help: the arguments
// after its name, one line for the list of commands, and the paragraphs of
// `vexan COMMAND --help`. The list of commands and each command's options
// are printed from this table; the man page (debian/vexan.1) and the bash
// completion (scripts/vexan.bash-completion) must name the same, which
// tests/tool/docs_spec.lua checks.
struct Command {
  // Compared whole and case-sensitively by find_command, so no two rows may share a name: the
  // first would win.
  const char *name;
  int (*run)(const Args &args);
  // A mask of kOpt bits that check_command is given to judge the command line by; 0, as for
  // inspect, also leaves the Options heading out of the command's help.
  unsigned options;
  // Both bounds are inclusive: seal's 2, 2 asks for exactly SRC and DST, while encrypt's 0, 1 lets
  // TEXT be left out and read from standard input.
  int min, max;
  const char *what;
  const char *synopsis;
  const char *summary;
  // Ends in a newline of its own, to which command_usage adds another for the blank line after it.
  // It goes through out_printf together with the usage line, and the two must stay under 8192
  // bytes or the end is cut.
  const char *details;
};

// The legacy AES commands take these two alone; --key-hex and passphrases belong to seal and open.
constexpr unsigned kAesKey = kOptKey | kOptKeyFile;
constexpr unsigned kSealKey = kAesKey | kOptKeyHex | kOptPassphrase | kOptPassphraseFile;
// The row order is the order of the printed list. A new row is at once found by find_command,
// listed by usage and offered by unknown_command, as all three walk this array; help is no row and
// is handled in dispatch.
constexpr Command kCommands[] = {
    {"seal", cmd_seal, kSealKey | kOptRecipient | kOptRecipientsFile | kOptArmor | kOptWorkFactor, 2, 2,
     "SRC DST", "SRC DST (KEY | -r RECIPIENT... [-R PATH] [-a])", "seal SRC into DST (authenticated)",
     "Seals SRC into DST under a 16-byte key: a fresh salt each time, every 64\n"
     "KiB authenticated. Streams, pipes included (- is standard input or\n"
     "output). The key is exactly 16 bytes, or 32 hex digits with --key-hex or\n"
     "in a key file; vexan new-key makes one. For age recipients (-r, -R) or a\n"
     "passphrase it writes an age file, which age and age-keygen's users open\n"
     "(-a: in ASCII armor; --work-factor: scrypt's cost, default 18, or less\n"
     "where memory is short).\n"},
    {"open", cmd_open, kSealKey | kOptIdentity | kOptMaxWorkFactor, 2, 2, "SRC DST",
     "SRC DST (KEY | -i PATH...)", "open a sealed SRC into DST",
     "Opens what seal (or vexan.box in Lua) made: the sealed bytes, or their hex\n"
     "text as box.seal returns it; or an age file, binary or armored, with age\n"
     "identities (-i) or a passphrase. A wrong key, a damaged or cut file is an\n"
     "error, and DST is replaced only when every part authenticates; an age\n"
     "file for none of the identities is \"no identity matched\".\n"},
    {"age-keygen", cmd_age_keygen, kOptOut | kOptForce | kOptPublic, 0, 1,
     "at most one identity file (with -y)", "[-o PATH] | -y [PATH]", "write a new age identity",
     "Writes a new age identity as age-keygen does, to PATH (a new file of mode\n"
     "600) or to standard output but never to a terminal, and prints its\n"
     "recipient (\"Public key: age1...\") on standard error. With -y, prints the\n"
     "recipient of each identity of the file PATH (standard input without).\n"},
    {"new-key", cmd_new_key, kOptOut, 0, 0, "no arguments besides -o FILE", "[-o FILE]",
     "make a key for seal and open",
     "Writes 16 random bytes to FILE, a new file of mode 600 (an existing file is\n"
     "never replaced). With -o - or without -o, prints them as 32 hex digits on\n"
     "standard output instead, for --key-hex; without -o, never to a terminal.\n"},
    {"sign-keygen", cmd_sign_keygen, kOptPublicKey | kOptSecretKey | kOptForce, 0, 0,
     "no arguments besides -p, -s", "-p PUB -s SEC [--force]", "write a new Ed25519 key pair",
     "Writes a new Ed25519 key pair: PUB for signify -V and minisign -V, SEC\n"
     "(mode 600) in signify's unencrypted format. Never replaces a file unless\n"
     "--force (a regular file only).\n"},
    {"sign", cmd_sign, kOptSecretKey | kOptMessage | kOptSignatureFile | kOptComment | kOptSignify, 0, 0,
     "no arguments besides -s, -m, -x, -t", "-s SEC -m FILE [-x SIG] [-t COMMENT] [--signify]", "sign a file",
     "Writes a minisign signature of FILE (prehashed, with the trusted COMMENT)\n"
     "to SIG (default FILE.minisig), or with --signify a signify one (FILE.sig).\n"},
    {"verify", cmd_verify, kOptPublicKey | kOptPublicKeyText | kOptMessage | kOptSignatureFile, 0, 0,
     "no arguments besides -p or -P, -m, -x", "(-p PUB | -P BASE64) -m FILE [-x SIG]",
     "check a file's signature",
     "Checks a signify or minisign signature of FILE (SIG, default\n"
     "FILE.minisig, or FILE.sig when there is none) and prints its trusted\n"
     "comment; exit status 1 with the reason otherwise.\n"},
    {"encrypt-file", cmd_encrypt_file, kAesKey, 2, 2, "SRC DST", "SRC DST KEY",
     "legacy: encrypt SRC into a container DST",
     "Encrypts SRC into the legacy container (AES-128-CBC, no authentication),\n"
     "the format other systems exchange; for anything new use seal. A source\n"
     "that cannot be sized (a pipe) is spooled to an unlinked temporary file\n"
     "first, as the container states its length before the body.\n"},
    {"decrypt-file", cmd_decrypt_file, kAesKey, 2, 2, "SRC DST", "SRC DST KEY",
     "legacy: decrypt the container SRC into DST",
     "Decrypts a legacy container. A wrong key is not detected: it decrypts to\n"
     "garbage. The module's three diagnostic lines go to standard error.\n"},
    {"inspect", cmd_inspect, 0, 1, 1, "FILE", "FILE", "legacy: show a container's header",
     "Shows the header of a legacy container and checks its lengths; exit\n"
     "status 1 when it is damaged or is no container.\n"},
    {"encrypt", cmd_encrypt, kAesKey, 0, 1, "at most one TEXT", "[TEXT] KEY",
     "legacy: print TEXT encrypted, as hex",
     "Prints TEXT encrypted as the module's aes_enc does (fixed IV, no\n"
     "authentication). Without TEXT it is read from standard input, one\n"
     "trailing newline dropped: an argument is seen in the process list.\n"},
    {"decrypt", cmd_decrypt, kAesKey, 0, 1, "at most one HEX", "[HEX] KEY",
     "legacy: print the plaintext of HEX",
     "Prints the plaintext of HEX as aes_dec gives it. A wrong key is not\n"
     "detected. Without HEX it is read from standard input.\n"},
    {"keygen", cmd_keygen, kOptOut | kOptForce, 0, 0, "no arguments besides --out PATH",
     "--out PATH [--force]", "write a new RSA-1024 key pair",
     "Writes a new RSA-1024 key pair (lines n=HEX, e=HEX, d=HEX) to a new file\n"
     "PATH of mode 600 and prints its public part. Exit status 3: the key file\n"
     "was stored but its public part could not be printed.\n"},
    {"rsa-encrypt", cmd_rsa_encrypt, kOptKeyFile, 0, 1, "at most one TEXT", "[TEXT] --key-file PATH",
     "print TEXT encrypted under n, e",
     "Prints TEXT encrypted under the key file's n and e (PKCS #1 v1.5), as hex.\n"},
    {"rsa-decrypt", cmd_rsa_decrypt, kOptKeyFile, 0, 1, "at most one HEX", "[HEX] --key-file PATH",
     "print the plaintext of HEX under n, e, d",
     "Prints the plaintext of HEX under the key file's n, e and d.\n"},
};

constexpr char kNotes[] = R"(
KEY is one of --key KEY, --key - (a line of standard input), --key-file
PATH, and for seal and open also --key-hex HEX or a passphrase
(--passphrase, --passphrase-file PATH). For seal and open a key is exactly
16 bytes, or 32 hex digits with --key-hex or in a key file; for the legacy
commands an AES key is its first 16 bytes (a shorter one is completed with
zero bytes, a longer one cut, each with a warning).

SRC and DST may be - for standard input and output; at most one input may
be standard input. The legacy commands (encrypt-file, decrypt-file,
encrypt, decrypt) read and write the format other systems already
exchange: they detect no wrong key, which decrypts to garbage, and
authenticate nothing. seal and open do both.

Exit status: 0 success, 1 failure, 2 bad usage, 3 keygen stored the key
file but could not print its public part.
See vexan COMMAND --help, and vexan(1) for the details.
)";

void usage() {
  out_printf("usage: vexan [OPTIONS] COMMAND [ARGUMENTS]\n\nCommands:\n");
  for (const Command &c : kCommands) {
    // The longest head now is sign's, 53 characters; snprintf would silently cut one past 79.
    char head[80];
    std::snprintf(head, sizeof head, "%s %s", c.name, c.synopsis);
    // Heads of up to 26 characters share a line with their summary. The one for keygen has 27, so
    // it stands alone, and an empty %-26s field moves its summary to the same column on the next
    // line.
    if (std::strlen(head) > 26)
      out_printf("  %s\n  %-26s %s\n", head, "", c.summary);
    else
      out_printf("  %-26s %s\n", head, c.summary);
  }
  out_printf("\nOptions of every command:\n");
  print_options(kGlobalOptions);
  out_printf("Options may stand anywhere; \"--\" ends them; --opt=value works too.\n");
  // Written as bytes, not as a format, which also avoids out_printf's limit on length; the 1 taken
  // off is the closing zero byte.
  out_write(kNotes, sizeof kNotes - 1);
}

void command_usage(const Command &c) {
  out_printf("usage: vexan %s %s\n\n%s\n", c.name, c.synopsis, c.details);
  if (c.options) {
    out_printf("Options:\n");
    print_options(c.options);
  }
  out_printf("\nAnd the options of every command (vexan --help).\n");
}

// Gives null for an unknown name and for a null one, so callers test the result before using it.
// The pointer is into the static table and stays valid for the whole run.
const Command *find_command(const char *name) {
  for (const Command &c : kCommands)
    if (name && !std::strcmp(name, c.name)) return &c;
  return nullptr;
}

// Handed to parse_command_line as a callback, so that the parser can ask about a name without
// seeing kCommands. It answers false for help, which has no row.
bool is_command(const char *name) { return find_command(name) != nullptr; }

// Copies the names out of the table because nearest takes a plain array of strings. When it
// returns null nothing is suggested; either way the status is kExitUsage.
int unknown_command(const char *name) {
  constexpr size_t kCount = sizeof kCommands / sizeof kCommands[0];
  const char *names[kCount];
  for (size_t i = 0; i < kCount; ++i) names[i] = kCommands[i].name;
  if (const char *near = nearest(name, names, kCount))
    return usage_error("unknown command %s: did you mean %s?", name, near);
  return usage_error("unknown command %s", name);
}

// A closed standard descriptor would go to the next file opened, and a line
// meant for the terminal would land in that file: each is held by /dev/null,
// read-only, so that writing to it fails as it would have.
void hold_standard_descriptors() {
  // open gives the lowest free descriptor, so going up from 0 makes each closed one the next to be
  // handed out: with only 1 closed, 0 is skipped and open returns 1. Any other result, a failure
  // included, ends the loop.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDONLY) != fd) return;
}

// --help after a command, or `vexan help COMMAND`: that command's help.
int help(const Args &args) {
  // Two ways lead here: in vexan seal --help the topic is the command itself, in vexan help seal
  // it is the first positional. With neither, name is null and the general usage is printed, which
  // relies on positional[0] being null when help stands alone.
  const bool help_command = args.command && !std::strcmp(args.command, "help");
  const char *name = help_command ? args.positional[0] : args.command;
  // Extra positionals are refused only after the word help; with --help after a command they are
  // ignored, as check_command has not run yet.
  if (!name || (help_command && args.count > 1)) {
    if (help_command && args.count > 1) return usage_error("help expects at most one COMMAND");
    usage();
    return kExitOk;
  }
  const Command *c = find_command(name);
  if (!c) return unknown_command(name);
  command_usage(*c);
  return kExitOk;
}

// Takes its steps in an order that lets --help and --version work on a command line that is
// otherwise incomplete: both are answered before a command is required or checked. What it returns
// becomes the exit status unless main finds that output failed.
int dispatch(int argc, char **argv) {
  Args args;
  int rc = parse_command_line(argc, argv, &args, is_command);
  if (rc != kExitOk) return rc;
  if (args.given & kOptHelp) return help(args);
  if (args.given & kOptVersion) {
    version();
    return kExitOk;
  }
  if (!args.command) return usage_error("no command given");
  if (!std::strcmp(args.command, "help")) return help(args);
  if ((args.given & kOptQuiet) && (args.given & kOptProgress))
    return usage_error("--quiet and --progress contradict each other");
  // Set before check_command and the command, so that warnings from either obey it.
  set_quiet(args.given & kOptQuiet);
  const Command *c = find_command(args.command);
  if (!c) return unknown_command(args.command);
  // The command runs only on kExitOk, so it may count on its options and its number of positionals
  // having been tested against its row.
  rc = check_command(args, c->options, c->min, c->max, c->what);
  return rc == kExitOk ? c->run(args) : rc;
}

}  // namespace

int main(int argc, char **argv) {
  // It holds keys and plaintext: no core dump, and no other process of the
  // same user may trace it or read its memory (as key agents do).
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  hold_standard_descriptors();
  install_signal_cleanup();
  int rc = dispatch(argc, argv);
  // out_write returns nothing and only remembers its first failure, so a full disk under vexan
  // --version shows up here and turns status 0 into 1. A command that already failed keeps its own
  // status and message.
  const vexan::Error out = output_error();
  if (!out.ok() && rc == kExitOk)
    rc = fail_message("cannot write standard output: %s", vexan::error_message(out));
  return rc;
}
