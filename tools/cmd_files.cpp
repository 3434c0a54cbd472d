// encrypt-file, decrypt-file and inspect: the file container.
#include "common/wipe.h"
#include "container/container.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/format_hint.h"
#include "tools/input.h"
#include "tools/key_option.h"
#include "tools/progress_line.h"

#include <cstdio>
#include <cstdlib>

namespace vexan::tool {
namespace {

// The body of a container is whole blocks. A regular file is checked
// before any work: decrypting a cut body would write a plaintext whose end
// is garbage. A source that cannot be sized is read as it comes; one held
// open (standard input) is read from where it stands. A file that is no
// container at all (a sealed file, say), or cannot be read here, is left to
// decryption, which says so.
int check_whole_blocks(const char *path, const char *shown) {
  ContainerCheck c;
  if (!probe_container(path, &c).ok() || !(c.flaws & kFlawCutBlock) || (c.flaws & kFlawBadMagic))
    return kExitOk;
  return fail_message(
      "cannot decrypt %s: damaged container: its body of %lld bytes is not a whole number of "
      "16-byte blocks",
      shown, c.body);
}

// The diagnostic lines of decryption go to standard error, standard output
// being left to results; --quiet sends them nowhere.
FILE *diagnostics() {
  if (!quiet()) return stderr;
  FILE *null = std::fopen("/dev/null", "w");
  return null ? null : stderr;
}

int crypt_command(const Args &args, Direction direction) {
  const char *src_arg = args.positional[0], *dst_arg = args.positional[1];
  const char *src = file_argument(src_arg, false), *dst = file_argument(dst_arg, true);
  if (reads_stdin(src)) {
    const int rc = claim_stdin("the source");
    if (rc != kExitOk) return rc;
  }
  if (direction == Direction::kDecrypt) {
    int rc = reads_stdin(src) ? kExitOk : refuse_other_format(src, src_arg, "decrypt", Reader::kContainer);
    if (rc == kExitOk) rc = check_whole_blocks(src, src_arg);
    if (rc != kExitOk) return rc;
  }
  unsigned char key[kAesKeyLen];
  const int rc = aes_key_option(args, direction == Direction::kEncrypt, key);
  if (rc != kExitOk) return rc;
  ProgressLine line(2, args.given & kOptProgress);
  Progress progress = line.callback();
  const Progress *shown = progress_wanted(args.given & kOptProgress, quiet()) ? &progress : nullptr;
  FILE *diag = direction == Direction::kDecrypt ? diagnostics() : stderr;
  const Error e = crypt_file(src, dst, direction, key, diag, shown);
  line.finish();
  wipe(key, sizeof key);
  if (diag != stderr) std::fclose(diag);
  if (e.ok()) return kExitOk;
  Subjects subjects{direction == Direction::kEncrypt ? "encrypt" : "decrypt", src_arg, dst_arg, nullptr,
                    nullptr};
  // A system failure of neither file is the spool's: the reason alone
  // ("No such file or directory" for standard input) would point at SRC.
  char hint[160];
  if (e.code == Code::kSystem && e.subject == Subject::kNone) {
    std::snprintf(hint, sizeof hint,
                  "spooling the source to %s: an input of unknown size is copied there first",
                  temporary_directory());
    subjects.hint = hint;
  }
  return report(e, subjects);
}

}  // namespace

int cmd_encrypt_file(const Args &args) { return crypt_command(args, Direction::kEncrypt); }
int cmd_decrypt_file(const Args &args) { return crypt_command(args, Direction::kDecrypt); }

int cmd_inspect(const Args &args) {
  const char *shown = args.positional[0];
  const char *path = file_argument(shown, false);
  if (!reads_stdin(path)) {
    const int rc = refuse_other_format(path, shown, "inspect", Reader::kContainer);
    if (rc != kExitOk) return rc;
  }
  ContainerCheck c;
  const Error e = probe_container(file_argument(shown, false), &c);
  if (!e.ok()) return report(e, Subjects{"inspect", shown, nullptr, nullptr, nullptr});
  if (c.flaws & kFlawSealed) return fail_message("%s: %s", shown, error_message(fail(Code::kSealedFile)));
  if (c.flaws & kFlawShortHeader)
    return fail_message("%s: not a container: %zu bytes, shorter than the 128-byte header", shown, c.got);
  if (c.flaws & kFlawBadMagic)
    return fail_message("%s: not a container: magic %08X, not %08X", shown,
                        static_cast<unsigned>(c.header.magic),
                        static_cast<unsigned>(CONFIG_QV_AES_MAGIC_NUM));
  const long long length = c.header.org_file_len;
  if (c.flaws & kFlawNegativeLength)
    return fail_message("%s: damaged container: its original length %lld is negative", shown, length);
  if (c.flaws & kFlawCutBlock)
    return fail_message(
        "%s: damaged container: its body of %lld bytes is not a whole number of 16-byte blocks", shown,
        c.body);
  if (c.flaws & kFlawLengthPastBody)
    return fail_message(
        "%s: damaged container: its original length %lld is larger than its body of %lld bytes", shown,
        length, c.body);
  out_printf("original length: %lld bytes\n", length);
  out_printf("magic: %08X (right)\n", static_cast<unsigned>(c.header.magic));
  out_printf("body: %lld bytes (holds the original length)\n", c.body);
  return kExitOk;
}

}  // namespace vexan::tool
