// The tool's command line: positional arguments and --options.
#include "tools/cli.h"

#include <cstring>

namespace vexan::tool {
namespace {

struct OptionName {
  const char *name;
  Option option;
};
constexpr OptionName kOptions[] = {
    {"key", kOptKey}, {"key-file", kOptKeyFile}, {"out", kOptOut}, {"force", kOptForce}};

}  // namespace

int parse_args(int argc, char **argv, unsigned allowed, int positional, const char *what, Args *args) {
  for (int i = 0; i < argc; ++i) {
    const char *a = argv[i];
    if (std::strncmp(a, "--", 2) != 0 || a[2] == 0) {
      if (args->count < Args::kMaxPositional) args->positional[args->count] = a;
      ++args->count;
      continue;
    }
    const OptionName *found = nullptr;
    for (const OptionName &o : kOptions)
      if (std::strcmp(a + 2, o.name) == 0 && (allowed & o.option)) found = &o;
    if (!found) return usage_error("unknown option %s", a);
    if (found->option == kOptForce) {
      args->force = true;
      continue;
    }
    if (i + 1 == argc) return usage_error("%s needs a value", a);
    const char *value = argv[++i];
    if (found->option == kOptKey) args->key = value;
    if (found->option == kOptKeyFile) args->key_file = value;
    if (found->option == kOptOut) args->out = value;
  }
  if (args->count != positional) return usage_error("expected %s", what);
  return kExitOk;
}

}  // namespace vexan::tool
