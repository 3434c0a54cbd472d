// seal and open: files in the sealed format, under a key (--key,
// --key-file, as the other commands take it, but exactly 16 bytes); age
// files for recipients (-r, -R) and identities (-i), or under a passphrase
// (--passphrase, --passphrase-file), which also opens the sealed format's
// files of earlier versions. "-" is standard input or output.
#include "age/age.h"
#include "common/wipe.h"
#include "formats/passphrase_file.h"
#include "formats/sealed_kind.h"
#include "io/fileio.h"
#include "keys/age_keys.h"
#include "keys/secret_file.h"
#include "sealed/sealed.h"
#include "tools/age_options.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/format_hint.h"
#include "tools/input.h"
#include "tools/key_option.h"
#include "tools/progress_line.h"
#include "tools/tty.h"

#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace vexan::tool {
namespace {

constexpr size_t kMaxPassphrase = 1024;
using PassphraseBuf = unsigned char[kMaxPassphrase + 1];

// One line of |fd| (a terminal asks with |prompt|, without echo) into
// |buf|; |who| names it in messages.
int read_passphrase_line(int fd, const char *prompt, const char *who, PassphraseBuf &buf, size_t *len) {
  SecretLine line;
  const Error e = read_secret_line(fd, prompt, buf, sizeof buf, &line);
  if (!e.ok() && e.sys != E2BIG)
    return fail_message("cannot read the passphrase from %s: %s", who, error_message(e));
  if (!e.ok() || line.longer || line.len > kMaxPassphrase)
    return fail_message("the passphrase from %s is longer than %zu bytes", who, kMaxPassphrase);
  if (line.len == 0) return fail_message("empty passphrase %s %s", fd == 0 ? "from" : "in", who);
  *len = line.len;
  return kExitOk;
}

// Text: no zero byte, no control byte but a tab or a line end. A key
// file's random bytes hold one almost always, and taking its bytes up to
// the first newline as a passphrase would seal under a fraction of the key.
bool is_text(const unsigned char *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if ((p[i] < 0x20 && p[i] != '\t' && p[i] != '\n' && p[i] != '\r') || p[i] == 0x7f) return false;
  return true;
}

// The first line of a passphrase file, its "\n" or "\r\n" dropped, into
// |buf|; |who| names the file in messages.
int first_line(const FileHead &head, const char *who, PassphraseBuf &buf, size_t *len) {
  const unsigned char *text = head.data();
  if (!is_text(text, head.len))
    return fail_message("%s is not text: this looks like a key file: use --key-file", who);
  const auto *end = static_cast<const unsigned char *>(std::memchr(text, '\n', head.len));
  size_t n = end ? static_cast<size_t>(end - text) : head.len;
  if (end && n > 0 && text[n - 1] == '\r') --n;
  if (n > kMaxPassphrase)
    return fail_message("the passphrase from %s is longer than %zu bytes", who, kMaxPassphrase);
  if (n == 0) return fail_message("empty passphrase in %s", who);
  std::memcpy(buf, text, n);
  *len = n;
  return kExitOk;
}

// The passphrase of --passphrase (standard input; at a terminal asked for,
// twice when sealing) or --passphrase-file PATH (its first line).
int get_passphrase(const Args &args, bool seal, PassphraseBuf &buf, size_t *len) {
  if (args.passphrase_file) {
    const char *path = file_argument(args.passphrase_file, false);
    if (reads_stdin(path)) {
      const int rc = claim_stdin("--passphrase-file");
      return rc != kExitOk ? rc : read_passphrase_line(0, "", args.passphrase_file, buf, len);
    }
    Subjects s = Subjects::of_key_file(args.passphrase_file);
    s.key_file_kind = "passphrase file";
    // A terminal named as the file (/dev/tty, while standard input carries
    // the data) is asked as --passphrase asks: one line, without echo.
    struct stat st;
    if (stat(path, &st) == 0 && S_ISCHR(st.st_mode)) {
      int fd = -1;
      const Error e = open_read(path, &fd, Subject::kKeyFile);
      if (!e.ok()) return report(e, s);
      const int rc =
          isatty(fd) ? read_passphrase_line(fd, "passphrase: ", args.passphrase_file, buf, len) : -1;
      ::close(fd);
      if (rc >= 0) return rc;
    }
    // Enough to tell a line of kMaxPassphrase bytes and its "\r\n" from a
    // longer one.
    FileHead head;
    const Error e = read_file_head(path, kMaxPassphrase + 2, &head);
    if (!e.ok()) return report(e, s);
    return first_line(head, args.passphrase_file, buf, len);
  }
  int rc = claim_stdin("--passphrase");
  if (rc != kExitOk) return rc;
  rc = read_passphrase_line(0, "passphrase: ", "standard input", buf, len);
  if (rc != kExitOk || !seal || !isatty(0)) return rc;
  PassphraseBuf again;
  size_t again_len = 0;
  rc = read_passphrase_line(0, "passphrase again: ", "standard input", again, &again_len);
  if (rc == kExitOk && (again_len != *len || CRYPTO_memcmp(again, buf, *len) != 0))
    rc = fail_message("the two passphrases typed differ");
  wipe(again, sizeof again);
  return rc;
}

int seal_command(const Args &args, bool seal) {
  const bool passphrase = args.given & (kOptPassphrase | kOptPassphraseFile);
  const bool to_age = args.given & (kOptRecipient | kOptRecipientsFile | kOptIdentity);
  const bool key = args.key || args.key_file || args.key_hex;
  if (passphrase && key) return usage_error("give a key or a passphrase, not both");
  if (passphrase + to_age + key > 1)
    return usage_error("give one of a key, a passphrase, %s", seal ? "recipients" : "identities");
  if ((args.given & kOptArmor) && !to_age && !passphrase)
    return usage_error("--armor is for age files: give recipients or a passphrase");
  if (args.work_factor && !passphrase) return usage_error("--work-factor is for --passphrase");
  if (args.max_work_factor && !passphrase) return usage_error("--max-work-factor is for --passphrase");
  age::SealTo to;
  age::OpenWith with;
  to.armor = args.given & kOptArmor;
  if (seal && passphrase && !args.work_factor) {
    to.work_factor = age::writer_work_factor();
    if (to.work_factor != age::kDefaultWorkFactor)
      warn("scrypt work factor %d, not %d, to fit the memory this process may take (--work-factor sets it)",
           to.work_factor, age::kDefaultWorkFactor);
  }
  int rc = work_factor(args.work_factor, "--work-factor", &to.work_factor);
  if (rc == kExitOk) rc = work_factor(args.max_work_factor, "--max-work-factor", &with.max_work_factor);
  if (rc != kExitOk) return rc;
  if (!passphrase && !to_age && !key)
    return usage_error(
        "%s needs a key: --key KEY, --key -, --key-hex HEX, --key-file PATH, --passphrase, "
        "--passphrase-file PATH, or %s",
        args.command, seal ? "age recipients (-r RECIPIENT, -R PATH)" : "age identities (-i PATH)");
  if ((args.given & kOptPassphrase) && args.passphrase_file)
    return usage_error("give --passphrase or --passphrase-file, not both");
  const char *src = file_argument(args.positional[0], false);
  const char *dst = file_argument(args.positional[1], true);
  if (reads_stdin(src)) {
    rc = claim_stdin("the source");
    if (rc != kExitOk) return rc;
  }
  const Subjects subjects{seal ? "seal" : "open", args.positional[0], args.positional[1], nullptr, nullptr};
  // The line's clock starts once the key is had: the time a key takes to
  // type is no part of the rate.
  std::optional<ProgressLine> line;
  Progress progress;
  const bool show = progress_wanted(args.given & kOptProgress, quiet());
  const auto shown = [&]() -> const Progress * {
    if (!show) return nullptr;
    line.emplace(2, args.given & kOptProgress);
    progress = line->callback();
    return &progress;
  };
  Error e;
  if (to_age && seal) {
    age::RecipientList list;
    rc = age_recipients(args, &list);
    if (rc != kExitOk) return rc;
    to.recipients = list.get();
    to.count = list.count();
    e = age::seal_file(src, dst, to, shown());
  } else if (to_age) {
    age::IdentityList list;
    rc = age_identities(args, &list);
    if (rc != kExitOk) return rc;
    with.identities = list.get();
    with.count = list.count();
    e = age::open_file(src, dst, with, shown());
  } else if (passphrase) {
    PassphraseBuf buf;
    size_t len = 0;
    rc = get_passphrase(args, seal, buf, &len);
    to.passphrase = with.passphrase = buf;
    to.passphrase_len = with.passphrase_len = len;
    if (rc == kExitOk)
      e = seal ? age::seal_file(src, dst, to, shown()) : open_passphrase_file(src, dst, with, shown());
    wipe(buf, sizeof buf);
    if (rc != kExitOk) return rc;
  } else {
    unsigned char aes_key[kAesKeyLen];
    rc = aes_key_option(args, seal, aes_key, true);
    if (rc == kExitOk)
      e = seal ? sealed::seal_file(src, dst, aes_key, shown())
               : sealed::open_file(src, dst, aes_key, shown());
    wipe(aes_key, sizeof aes_key);
    if (rc != kExitOk) return rc;
  }
  if (line) line->finish();
  if (e.ok()) return kExitOk;
  // A refusal that would blame the key may be another format's file.
  if (!seal && blames_key(e.code) && !reads_stdin(src)) {
    rc = refuse_other_format(src, args.positional[0], "open",
                             to_age       ? Reader::kIdentities
                             : passphrase ? Reader::kPassphrase
                                          : Reader::kKey);
    if (rc != kExitOk) return rc;
  }
  // A system failure of neither file is the temporary's, where the
  // plaintext for a file written in place waits until it authenticates.
  char hint[160];
  Subjects named = subjects;
  if (e.code == Code::kSystem && e.subject == Subject::kNone) {
    std::snprintf(hint, sizeof hint,
                  "keeping the plaintext in %s: a file written in place gets it once it has authenticated",
                  temporary_directory());
    named.hint = hint;
  }
  return report(e, named);
}

}  // namespace

int cmd_seal(const Args &args) { return seal_command(args, true); }
int cmd_open(const Args &args) { return seal_command(args, false); }

}  // namespace vexan::tool
