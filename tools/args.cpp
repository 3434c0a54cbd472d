// The tool's command line, read by getopt_long.
#include "tools/cli.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

namespace vexan::tool {
namespace {

struct OptionInfo {
  Option option;
  const char *name;
  int has_arg;
  int short_name;  // 0: none
};
constexpr OptionInfo kOptions[] = {
    {kOptKey, "key", required_argument, 0},
    {kOptKeyFile, "key-file", required_argument, 0},
    {kOptOut, "out", required_argument, 0},
    {kOptForce, "force", no_argument, 0},
    {kOptQuiet, "quiet", no_argument, 'q'},
    {kOptProgress, "progress", no_argument, 0},
    {kOptHelp, "help", no_argument, 'h'},
    {kOptVersion, "version", no_argument, 0},
    {kOptPassphrase, "passphrase", no_argument, 0},
    {kOptPassphraseFile, "passphrase-file", required_argument, 0},
    {kOptPublicKey, "public-key", required_argument, 'p'},
    {kOptSecretKey, "secret-key", required_argument, 's'},
    {kOptMessage, "message", required_argument, 'm'},
    {kOptSignatureFile, "signature", required_argument, 'x'},
    {kOptComment, "trusted-comment", required_argument, 't'},
    {kOptPublicKeyText, "public-key-text", required_argument, 'P'},
    {kOptSignify, "signify", no_argument, 0},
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

}  // namespace

const char *option_name(Option o) {
  for (const OptionInfo &i : kOptions)
    if (i.option == o) return i.name;
  return "?";
}

int parse_command_line(int argc, char **argv, Args *args) {
  option long_options[kOptionCount + 1] = {};
  for (int i = 0; i < kOptionCount; ++i)
    long_options[i] = {kOptions[i].name, kOptions[i].has_arg, nullptr,
                       kOptions[i].short_name ? kOptions[i].short_name : 256 + i};
  // Leading '-': every argument comes back in order, the non-options as 1,
  // so options stand anywhere even where POSIXLY_CORRECT is set. Then ':':
  // a missing value is told apart from an unknown option, and getopt
  // itself prints nothing.
  constexpr char kShort[] = "-:hqp:s:m:x:t:P:";
  opterr = 0;
  optind = 1;
  for (;;) {
    const int before = optind;
    const int c = getopt_long(argc, argv, kShort, long_options, nullptr);
    if (c == -1) break;
    // The word getopt just looked at: optind has moved past it.
    const char *word = optind > before ? argv[optind - 1] : argv[before];
    char name[64];
    if (c == '?' || c == ':') {
      describe(name, sizeof name, optopt, word);
      // Some getopt_long (uClibc's) answer '?' for a missing value too: the
      // option itself tells which it was.
      const OptionInfo *known = find_option(optopt);
      if (!known) return usage_error("unknown option %s", name);
      if (known->has_arg == required_argument) return usage_error("option %s needs a value", name);
      return usage_error("option %s takes no value", name);
    }
    if (c == 1) {
      if (!args->command)
        args->command = optarg;
      else if (args->count++ < Args::kMaxPositional)
        args->positional[args->count - 1] = optarg;
      continue;
    }
    const OptionInfo *o = find_option(c);
    if (!o) return usage_error("unknown option %s", word);
    if (args->given & o->option) return usage_error("option --%s given twice", o->name);
    args->given |= o->option;
    if (o->option == kOptKey) args->key = optarg;
    if (o->option == kOptKeyFile) args->key_file = optarg;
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
