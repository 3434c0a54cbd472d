// The pieces every command of the vexan tool shares: its arguments, what it
// writes to standard output, and how it reports a failure.
#pragma once

#include "common/error.h"

#include <cstddef>

namespace vexan::tool {

constexpr int kExitOk = 0;
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;
// keygen: the key file was stored, but what came after it (printing the
// public part) failed.
constexpr int kExitKeyStored = 3;

// The options of the command line, as bits of Args::given. The first group
// belongs to some commands only; the second to every command.
enum Option : unsigned {
  kOptKey = 1u << 0,
  kOptKeyFile = 1u << 1,
  kOptOut = 1u << 2,
  kOptForce = 1u << 3,
  kOptQuiet = 1u << 4,
  kOptProgress = 1u << 5,
  kOptHelp = 1u << 6,
  kOptVersion = 1u << 7,
  kOptPassphrase = 1u << 8,
  kOptPassphraseFile = 1u << 9,
  kOptPublicKey = 1u << 10,
  kOptSecretKey = 1u << 11,
  kOptMessage = 1u << 12,
  kOptSignatureFile = 1u << 13,
  kOptComment = 1u << 14,
  kOptPublicKeyText = 1u << 15,
  kOptSignify = 1u << 16,
  kOptKeyHex = 1u << 17,
  kOptRecipient = 1u << 18,
  kOptRecipientsFile = 1u << 19,
  kOptArmor = 1u << 20,
  kOptIdentity = 1u << 21,
  kOptPublic = 1u << 22,
  kOptWorkFactor = 1u << 23,
  kOptMaxWorkFactor = 1u << 24,
};
// The options that may be given more than once, each value kept.
constexpr unsigned kListedOptions = kOptRecipient | kOptRecipientsFile | kOptIdentity;
constexpr unsigned kGlobalOptions = kOptQuiet | kOptProgress | kOptHelp | kOptVersion;

// The command line. Values point into argv.
struct Args {
  static constexpr int kMaxPositional = 2;
  const char *command = nullptr;
  const char *positional[kMaxPositional] = {};
  int count = 0;       // positional arguments after the command, also past kMaxPositional
  unsigned given = 0;  // the Option bits seen
  const char *key = nullptr;
  const char *key_file = nullptr;
  const char *key_hex = nullptr;
  const char *out = nullptr;
  const char *passphrase_file = nullptr;
  const char *public_key = nullptr;       // -p
  const char *secret_key = nullptr;       // -s
  const char *message = nullptr;          // -m
  const char *signature_file = nullptr;   // -x
  const char *comment = nullptr;          // -t
  const char *public_key_text = nullptr;  // -P
  const char *work_factor = nullptr;
  const char *max_work_factor = nullptr;
  // The values of -r, -R and -i, in the order given.
  static constexpr int kMaxListed = 64;
  struct Listed {
    Option option;
    const char *value;
  };
  Listed listed[kMaxListed] = {};
  int listed_count = 0;
};

// parse_command_line reads options and arguments as getopt_long does:
// options anywhere (before the command too), --opt=value or --opt value,
// "--" ending the options, "-" an ordinary argument. The first argument is
// the command. A repeated option is refused, but for -r, -R and -i. Returns kExitOk, or kExitUsage
// once the usage error has been printed.
// |is_command| says whether a word is a command, whose --help a usage error then
// points to.
int parse_command_line(int argc, char **argv, Args *args, bool (*is_command)(const char *word));

// check_command refuses options outside |allowed| (the global ones always
// pass) and a count of positionals outside [|min|, |max|]; |what| names
// them in the message. Returns kExitOk or kExitUsage, printed.
int check_command(const Args &args, unsigned allowed, int min, int max, const char *what);

// option_name is "key" for kOptKey, and so on.
const char *option_name(Option o);

// print_options writes one entry per option of |options| to standard
// output, in the order of the option table: its names, its value, and what
// it does, as the help shows them.
void print_options(unsigned options);

// version prints the version line.
void version();

// usage_error prints "vexan: MESSAGE" and "see vexan --help" (or "see
// vexan COMMAND --help" once set_usage_command has named a known command)
// to standard error; returns kExitUsage.
int usage_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void set_usage_command(const char *command);

// nearest returns the one of the |count| |names| closest to |word| within
// two edits (insertions, deletions, substitutions), to offer for a
// mistyped word; null when none is that close.
const char *nearest(const char *word, const char *const *names, size_t count);

// fail_message prints "vexan: MESSAGE" to standard error; returns kExitFail.
int fail_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// warn prints "vexan: warning: MESSAGE" to standard error, unless --quiet
// was given (set_quiet).
void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void set_quiet(bool quiet);
bool quiet();

// What a failed call concerned, to name it in the report. Null fields are
// not involved.
struct Subjects {
  const char *verb = nullptr;  // "encrypt", "decrypt", "inspect", ...
  const char *source = nullptr;
  const char *destination = nullptr;
  const char *key_file = nullptr;
  const char *key_hex = nullptr;
  const char *hint = nullptr;              // added in parentheses after the reason
  const char *key_file_kind = "key file";  // or "passphrase file"

  // of_key_file names the key file at |path| alone.
  static Subjects of_key_file(const char *path) {
    Subjects s;
    s.key_file = path;
    return s;
  }
};

// temporary_directory: where the core keeps its private unnamed
// temporaries (TMPDIR, or /tmp), to name when one fails.
const char *temporary_directory();

// report prints "vexan: <what> <path>: <reason>" for |e| to standard
// error, naming the path of e.subject; returns kExitFail.
int report(const Error &e, const Subjects &s);

// out_write and out_printf write to standard output directly, with no stdio
// buffer left holding a plaintext. A failure is remembered for
// output_error(), which main reports once the command is done.
void out_write(const void *bytes, size_t n);
void out_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
Error output_error();

}  // namespace vexan::tool
