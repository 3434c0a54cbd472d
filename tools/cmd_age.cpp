// age-keygen, and the age options of seal and open.
#include "age/age.h"
#include "common/wipe.h"
#include "keys/age_keys.h"
#include "keys/secret_file.h"
#include "tools/age_options.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/input.h"
#include "tools/new_key_file.h"

#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vexan::tool {
namespace {

// The -r, -R and -i values share one array in command-line order, so each reader filters by
// option; i must stay below listed_count.
bool listed(const Args &args, int i, Option o) { return args.listed[i].option == o; }

// An identity file as age-keygen writes it.
constexpr size_t kKeyFileCap = 256;
// Builds the whole key file in out and returns its length without the terminator, or 0 if
// formatting fails. The result contains the secret, so the caller has to wipe out as well.
size_t identity_file(const age::Identity &id, const char (&recipient)[age::kRecipientTextLen + 1],
                     char (&out)[kKeyFileCap]) {
  // Stays empty when the local time can't be had or formatted; the file is then still written,
  // with nothing after "# created: ".
  char when[40] = "";
  const std::time_t now = std::time(nullptr);
  struct tm tm;
  if (localtime_r(&now, &tm) && std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S%z", &tm)) {
    // RFC 3339: "+hh:mm", or "Z" for UTC.
    const size_t n = std::strlen(when);
    // %z yields a sign and four digits, so the offset is the last five characters.
    if (std::strcmp(when + n - 5, "+0000") == 0) {
      std::strcpy(when + n - 5, "Z");
    } else {
      // Moves the minutes one place right, working from the end so that no digit is overwritten
      // before it is copied. With n = 24 and "+0530" at 19 to 23, '0' goes to 24, '3' to 23 and
      // ':' to 22, giving "+05:30"; the 25 characters and terminator fit in when.
      when[n + 1] = 0;
      when[n] = when[n - 1];
      when[n - 1] = when[n - 2];
      when[n - 2] = ':';
    }
  }
  char secret[age::kIdentityTextLen + 1];
  age::format_identity(id, secret);
  const int len =
      std::snprintf(out, sizeof out, "# created: %s\n# public key: %s\n%s\n", when, recipient, secret);
  wipe(secret, sizeof secret);
  return len > 0 ? static_cast<size_t>(len) : 0;
}

// -y: the recipient of each identity in the file (standard input when none).
int print_recipients(const Args &args) {
  // Kept apart from path so that errors name what the user typed.
  const char *arg = args.count ? args.positional[0] : "-";
  const char *path = file_argument(arg, false);
  if (reads_stdin(path)) {
    const int rc = claim_stdin("the identity file");
    if (rc != kExitOk) return rc;
  }
  age::IdentityList ids;
  // The file is loaded before the loop prints anything, so a file that is refused yields no
  // output; a failure inside the loop comes after earlier recipients were written.
  const Error e = ids.add_file(path);
  if (!e.ok()) return report(e, Subjects::of_key_file(arg));
  for (size_t i = 0; i < ids.count(); ++i) {
    age::Recipient r;
    const Error got = age::recipient_of(ids.get()[i], &r);
    if (!got.ok()) return report(got, Subjects::of_key_file(arg));
    char text[age::kRecipientTextLen + 1];
    age::format_recipient(r, text);
    out_printf("%s\n", text);
  }
  return kExitOk;
}

}  // namespace

int cmd_age_keygen(const Args &args) {
  if (args.given & kOptPublic) {
    if (args.out) return usage_error("age-keygen -y prints to standard output: no --out");
    return print_recipients(args);
  }
  if (args.count) return usage_error("age-keygen takes a file only with -y");
  const bool to_stdout = !args.out || std::strcmp(args.out, "-") == 0;
  // A secret is not shown on a screen: a terminal gets nothing.
  if (to_stdout && isatty(1))
    return usage_error("age-keygen does not print the identity to a terminal: give -o PATH or redirect");
  Subjects subjects{"generate an age identity", nullptr, args.out, nullptr, nullptr};
  NewKeyFile file;
  if (!to_stdout) {
    // Checked before any key is made, so a refused path costs no generation.
    const Error e = file.check(args.out, args.given & kOptForce);
    if (!e.ok()) {
      subjects.hint = file.hint();
      return report(e, subjects);
    }
  }
  age::Identity id;
  age::Recipient r;
  // From here to the wipe of text, failures are carried in e instead of returning early, so both
  // copies of the secret, id and text, are wiped on every path.
  Error e = age::new_identity(&id);
  if (e.ok()) e = age::recipient_of(id, &r);
  char recipient[age::kRecipientTextLen + 1] = "";
  char text[kKeyFileCap];
  size_t len = 0;
  if (e.ok()) {
    age::format_recipient(r, recipient);
    len = identity_file(id, recipient, text);
  }
  wipe(&id, sizeof id);
  if (e.ok() && to_stdout) out_write(text, len);
  // A failed commit is reported only after text has been wiped.
  if (e.ok() && !to_stdout) e = file.commit(reinterpret_cast<const unsigned char *>(text), len);
  wipe(text, sizeof text);
  if (!e.ok()) return report(e, subjects);
  if (!to_stdout) {
    // By now the identity is stored, so a leftover temporary name gets kExitKeyStored, not the
    // plain failure status.
    int left_errno = 0;
    if (const char *left = file.second_name(&left_errno)) {
      fail_message(
          "the identity is stored in %s, but its temporary name %s could not be removed: %s; "
          "remove that file",
          args.out, left, std::strerror(left_errno));
      return kExitKeyStored;
    }
  }
  // As age-keygen: the recipient on standard error, unless the identity
  // file itself went to a terminal.
  std::fprintf(stderr, "Public key: %s\n", recipient);
  return kExitOk;
}

namespace {

// Whether the regular file |path| holds an age identity, to tell it from a
// recipients file.
bool holds_identity(const char *path) {
  struct stat st;
  FileHead head;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || !read_file_head(path, 64 << 10, &head).ok())
    return false;
  const char *text = reinterpret_cast<const char *>(head.data());
  constexpr char kIdentity[] = "AGE-SECRET-KEY-1";
  for (size_t i = 0; i + sizeof kIdentity - 1 <= head.len; ++i)
    if (strncasecmp(text + i, kIdentity, sizeof kIdentity - 1) == 0) return true;
  return false;
}

}  // namespace

int age_recipients(const Args &args, age::RecipientList *list) {
  for (int i = 0; i < args.listed_count; ++i) {
    const char *value = args.listed[i].value;
    Error e;
    if (listed(args, i, kOptRecipient)) {
      e = list->add_text(value, std::strlen(value));
      if (e.code == Code::kTooManyKeys) return usage_error("more than %zu recipients given", age::kMaxListed);
      if (!e.ok()) return usage_error("not an age recipient: %s", value);
    } else if (listed(args, i, kOptRecipientsFile)) {
      const char *path = file_argument(value, false);
      if (reads_stdin(path)) {
        const int rc = claim_stdin("-R");
        if (rc != kExitOk) return rc;
      }
      e = list->add_file(path);
      if (!e.ok()) {
        Subjects s = Subjects::of_key_file(value);
        if (e.code == Code::kBadRecipient && holds_identity(path))
          s.hint =
              "an identity file: -R takes recipients; open -i takes it, vexan age-keygen -y prints its "
              "recipients";
        return report(e, s);
      }
    }
  }
  return kExitOk;
}

// Adds the identities of every -i file to the same list, stopping at the first failure; the list
// may then be partly filled, and seal_command returns without using it.
int age_identities(const Args &args, age::IdentityList *list) {
  for (int i = 0; i < args.listed_count; ++i) {
    if (!listed(args, i, kOptIdentity)) continue;
    const char *value = args.listed[i].value;
    const char *path = file_argument(value, false);
    if (reads_stdin(path)) {
      const int rc = claim_stdin("-i");
      if (rc != kExitOk) return rc;
    }
    const Error e = list->add_file(path);
    if (!e.ok()) return report(e, Subjects::of_key_file(value));
  }
  return kExitOk;
}

// An absent option leaves *out untouched, so the caller's default stands.
int work_factor(const char *text, const char *option, int *out) {
  if (!text) return kExitOk;
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // Refuses empty text and trailing characters: "12x" stops at 'x', so *end is not zero. A number
  // too large for long needs no errno test, since strtol returns LONG_MAX, which is above the
  // ceiling.
  if (!*text || *end || v < 1 || v > age::kWorkFactorCeiling)
    return usage_error("%s takes a number from 1 to %d (log2 of scrypt's N)", option,
                       age::kWorkFactorCeiling);
  *out = static_cast<int>(v);
  return kExitOk;
}

}  // namespace vexan::tool
