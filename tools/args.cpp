// The tool's command line, read by getopt_long.
#include "tools/cli.h"

#include <getopt.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vexan::tool {
namespace {

// An option: its bit, its long and short names, the name of its value in
// the help (null: it takes none), and what it does there, lines of at most
// 56 columns joined by newlines. The help, the man page and the bash
// completion list the same options: tests/tool/docs_spec.lua holds them to
// it.
struct OptionInfo {
  Option option;
  const char *name;
  int short_name;  // 0: none
  const char *value;
  const char *help;
};
constexpr OptionInfo kOptions[] = {
    {kOptKey, "key", 0, "KEY",
     "the key itself (shown to others in the process list);\n"
     "- reads one line of standard input, asked for without\n"
     "echo at a terminal (twice when encrypting)"},
    {kOptKeyHex, "key-hex", 0, "HEX", "the 16-byte key as 32 hex digits (openssl rand -hex 16)"},
    {kOptKeyFile, "key-file", 0, "PATH", "the key file (- for standard input)"},
    {kOptPassphrase, "passphrase", 0, nullptr,
     "a passphrase (scrypt) instead of a key: asked at the\n"
     "terminal without echo (twice when sealing), or one line\n"
     "of standard input"},
    {kOptPassphraseFile, "passphrase-file", 0, "PATH", "the passphrase is the first line of PATH"},
    {kOptOut, "out", 'o', "PATH", "the file to write, created new (mode 600)"},
    {kOptForce, "force", 0, nullptr, "replace an existing regular file"},
    {kOptProgress, "progress", 0, nullptr,
     "show progress on standard error even when it is not a\n"
     "terminal, or for a small file"},
    {kOptQuiet, "quiet", 'q', nullptr, "no progress, no warnings, no decryption diagnostics"},
    {kOptHelp, "help", 'h', nullptr, "print the help (of COMMAND, after one) and exit"},
    {kOptVersion, "version", 0, nullptr, "print the version and exit"},
    {kOptPublicKey, "public-key", 'p', "PUB", "the public key file (signify's or minisign's)"},
    {kOptPublicKeyText, "public-key-text", 'P', "BASE64", "the public key as its key line alone"},
    {kOptSecretKey, "secret-key", 's', "SEC",
     "the secret key file: signify's (signify -G -n) or\n"
     "minisign's (minisign -G -W)"},
    {kOptMessage, "message", 'm', "FILE", "the file signed or to verify"},
    {kOptSignatureFile, "signature", 'x', "SIG", "the signature file (default FILE.minisig, FILE.sig)"},
    {kOptComment, "trusted-comment", 't', "TEXT", "the trusted comment of a minisign signature"},
    {kOptSignify, "signify", 0, nullptr, "a signify signature, over the whole file"},
    {kOptRecipient, "recipient", 'r', "RECIPIENT", "an age recipient (age1...); may be repeated"},
    {kOptRecipientsFile, "recipients-file", 'R', "PATH",
     "a file of age recipients, one a line (# comments);\n"
     "may be repeated"},
    {kOptArmor, "armor", 'a', nullptr, "the age file in ASCII armor (PEM)"},
    {kOptIdentity, "identity", 'i', "PATH", "an age identity file; may be repeated"},
    {kOptPublic, "public", 'y', nullptr, "print the recipients of an identity file"},
    {kOptWorkFactor, "work-factor", 0, "N",
     "scrypt's log2 N for an age passphrase (default 18:\n"
     "256 MiB; less, down to 14, where memory is short)"},
    {kOptMaxWorkFactor, "max-work-factor", 0, "N",
     "the largest scrypt log2 N opened (default 22; never\n"
     "one whose memory cannot be had)"},
};
constexpr int kOptionCount = sizeof kOptions / sizeof kOptions[0];

// getopt_long returns the short name where there is one, else 256 + the
// option's index.
const OptionInfo *find_option(int val) {
  for (int i = 0; i < kOptionCount; ++i)
    if (val == (kOptions[i].short_name ? kOptions[i].short_name : 256 + i)) return &kOptions[i];
  return nullptr;
}

// The text of a refused option: "-x" for a short one, the word given for a
// long one, without any "=value".
void describe(char *buf, size_t cap, int optopt_value, const char *arg) {
  if (optopt_value > 0 && optopt_value < 256 && (!arg || std::strncmp(arg, "--", 2) != 0)) {
    std::snprintf(buf, cap, "-%c", optopt_value);
    return;
  }
  const OptionInfo *o = find_option(optopt_value);
  if (o) {
    std::snprintf(buf, cap, "--%s", o->name);
    return;
  }
  const char *a = arg ? arg : "?";
  const char *eq = std::strchr(a, '=');
  std::snprintf(buf, cap, "%.*s", eq ? static_cast<int>(eq - a) : static_cast<int>(std::strlen(a)), a);
}

// The names a mistyped "--word" may have meant.
const char *nearest_option(const char *word) {
  const char *names[kOptionCount];
  for (int i = 0; i < kOptionCount; ++i) names[i] = kOptions[i].name;
  return std::strncmp(word, "--", 2) == 0 ? nearest(word + 2, names, kOptionCount) : nullptr;
}

// Whether |text| holds an age identity's prefix, in any case: such an
// argument is a secret given by mistake and no message repeats any of it.
bool holds_identity(const char *text) {
  static constexpr char kPrefix[] = "AGE-SECRET-KEY-";
  for (; *text; ++text)
    if (strncasecmp(text, kPrefix, sizeof kPrefix - 1) == 0) return true;
  return false;
}

// The refusal of an argument that holds an identity, naming the option
// it was given to (null: an operand or an unknown option).
int identity_given(const OptionInfo *o) {
  if (!o) return usage_error("an argument holds an age identity, a secret: give it in a file with -i PATH");
  if (o->option == kOptRecipient)
    return usage_error("-r takes a recipient, not an identity: vexan age-keygen -y gives its recipient");
  char name[64];
  if (o->short_name)
    std::snprintf(name, sizeof name, "-%c", o->short_name);
  else
    std::snprintf(name, sizeof name, "--%s", o->name);
  return usage_error("%s takes %s, not an age identity (a secret: it is not repeated)", name, o->value);
}

}  // namespace

const char *nearest(const char *word, const char *const *names, size_t count) {
  // Levenshtein distance over one row; longer words are not guesses.
  constexpr size_t kMax = 32;
  const size_t n = std::strlen(word);
  if (n == 0 || n >= kMax) return nullptr;
  const char *best = nullptr;
  size_t best_d = 3;
  for (size_t k = 0; k < count; ++k) {
    const char *name = names[k];
    const size_t m = std::strlen(name);
    if (m >= kMax) continue;
    size_t row[kMax];
    for (size_t j = 0; j <= m; ++j) row[j] = j;
    for (size_t i = 1; i <= n; ++i) {
      size_t diag = row[0];
      row[0] = i;
      for (size_t j = 1; j <= m; ++j) {
        const size_t up = row[j];
        const size_t sub = diag + (word[i - 1] != name[j - 1]);
        row[j] = std::min(std::min(up + 1, row[j - 1] + 1), sub);
        diag = up;
      }
    }
    if (row[m] < best_d) {
      best_d = row[m];
      best = name;
    }
  }
  return best;
}

void print_options(unsigned options) {
  for (const OptionInfo &o : kOptions) {
    if (!(options & o.option)) continue;
    char names[64];
    int n = o.short_name ? std::snprintf(names, sizeof names, "-%c, --%s", o.short_name, o.name)
                         : std::snprintf(names, sizeof names, "--%s", o.name);
    if (o.value) n += std::snprintf(names + n, sizeof names - n, " %s", o.value);
    out_printf("  %-20s", names);
    if (n >= 20) out_printf("\n  %-20s", "");
    for (const char *line = o.help; *line;) {
      const char *end = std::strchr(line, '\n');
      const int len = end ? static_cast<int>(end - line) : static_cast<int>(std::strlen(line));
      out_printf(" %.*s\n", len, line);
      line += len + (end ? 1 : 0);
      if (*line) out_printf("  %-20s", "");
    }
  }
}

const char *option_name(Option o) {
  for (const OptionInfo &i : kOptions)
    if (i.option == o) return i.name;
  return "?";
}

int parse_command_line(int argc, char **argv, Args *args, bool (*is_command)(const char *word)) {
  option long_options[kOptionCount + 1] = {};
  for (int i = 0; i < kOptionCount; ++i)
    long_options[i] = {kOptions[i].name, kOptions[i].value ? required_argument : no_argument, nullptr,
                       kOptions[i].short_name ? kOptions[i].short_name : 256 + i};
  // Leading '-': every argument comes back in order, the non-options as 1,
  // so options stand anywhere even where POSIXLY_CORRECT is set. Then ':':
  // a missing value is told apart from an unknown option, and getopt
  // itself prints nothing.
  char short_options[3 + 2 * kOptionCount] = "-:";
  size_t at = 2;
  for (const OptionInfo &o : kOptions) {
    if (!o.short_name) continue;
    short_options[at++] = static_cast<char>(o.short_name);
    if (o.value) short_options[at++] = ':';
  }
  short_options[at] = '\0';
  // A usage error points to the help of the command, wherever the option
  // stands: the first word that names one.
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-' && is_command(argv[i])) {
      set_usage_command(argv[i]);
      break;
    }
  opterr = 0;
  optind = 1;
  for (;;) {
    const int before = optind;
    int c = getopt_long(argc, argv, short_options, long_options, nullptr);
    // musl's getopt ends the options at a lone "-" (standard input, an
    // operand) without moving past it, even in order mode; others return it.
    if (c == -1 && optind == before && optind < argc && std::strcmp(argv[optind], "-") == 0) {
      optarg = argv[optind++];
      c = 1;
    }
    if (c == -1) break;
    // The word getopt just looked at: optind has moved past it.
    const char *word = optind > before ? argv[optind - 1] : argv[before];
    char name[64];
    if (c == '?' || c == ':') {
      if (holds_identity(word)) return identity_given(find_option(optopt));
      describe(name, sizeof name, optopt, word);
      // Some getopt_long (uClibc's) answer '?' for a missing value too: the
      // option itself tells which it was.
      const OptionInfo *known = find_option(optopt);
      if (!known) {
        if (const char *near = nearest_option(name))
          return usage_error("unknown option %s: did you mean --%s?", name, near);
        return usage_error("unknown option %s", name);
      }
      if (known->value) return usage_error("option %s needs a value", name);
      return usage_error("option %s takes no value", name);
    }
    if (c == 1) {
      if (holds_identity(optarg)) return identity_given(nullptr);
      if (!args->command)
        args->command = optarg;
      else if (args->count++ < Args::kMaxPositional)
        args->positional[args->count - 1] = optarg;
      continue;
    }
    const OptionInfo *o = find_option(c);
    if (!o) return usage_error("unknown option %s", word);
    if (o->value && holds_identity(optarg)) return identity_given(o);
    if (o->option & kListedOptions) {
      if (args->listed_count == Args::kMaxListed)
        return usage_error("more than %d recipients and identities given", Args::kMaxListed);
      args->listed[args->listed_count++] = {o->option, optarg};
    } else if (args->given & o->option) {
      return usage_error("option --%s given twice", o->name);
    }
    args->given |= o->option;
    if (o->option == kOptWorkFactor) args->work_factor = optarg;
    if (o->option == kOptMaxWorkFactor) args->max_work_factor = optarg;
    if (o->option == kOptKey) args->key = optarg;
    if (o->option == kOptKeyFile) args->key_file = optarg;
    if (o->option == kOptKeyHex) args->key_hex = optarg;
    if (o->option == kOptOut) args->out = optarg;
    if (o->option == kOptPassphraseFile) args->passphrase_file = optarg;
    if (o->option == kOptPublicKey) args->public_key = optarg;
    if (o->option == kOptSecretKey) args->secret_key = optarg;
    if (o->option == kOptMessage) args->message = optarg;
    if (o->option == kOptSignatureFile) args->signature_file = optarg;
    if (o->option == kOptComment) args->comment = optarg;
    if (o->option == kOptPublicKeyText) args->public_key_text = optarg;
  }
  // What follows "--".
  for (; optind < argc; ++optind) {
    if (holds_identity(argv[optind])) return identity_given(nullptr);
    if (!args->command)
      args->command = argv[optind];
    else if (args->count++ < Args::kMaxPositional)
      args->positional[args->count - 1] = argv[optind];
  }
  return kExitOk;
}

int check_command(const Args &args, unsigned allowed, int min, int max, const char *what) {
  for (const OptionInfo &o : kOptions)
    if ((args.given & o.option) && !((allowed | kGlobalOptions) & o.option))
      return usage_error("%s takes no option --%s", args.command, o.name);
  if (args.count < min || args.count > max) return usage_error("%s expects %s", args.command, what);
  return kExitOk;
}

}  // namespace vexan::tool
