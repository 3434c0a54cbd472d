// encrypt-file, decrypt-file and inspect: the file container.
#include "container/container.h"
#include "io/fileio.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/input.h"
#include "tools/key_option.h"
#include "tools/progress_line.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vexan::tool {
namespace {

// The body of a container is whole blocks. A regular file is checked
// before any work: decrypting a cut body would write a plaintext whose end
// is garbage. A source that cannot be sized is read as it comes; one held
// open (standard input) is read from where it stands.
int check_whole_blocks(const char *path, const char *shown) {
  struct stat st;
  const int held = held_descriptor(path);
  if ((held >= 0 ? fstat(held, &st) : stat(path, &st)) != 0 || !S_ISREG(st.st_mode)) return kExitOk;
  off_t at = held >= 0 ? lseek(held, 0, SEEK_CUR) : 0;
  if (at < 0 || at > st.st_size) at = st.st_size;
  if (st.st_size - at < static_cast<off_t>(kHeaderLen)) return kExitOk;
  const long long body = static_cast<long long>(st.st_size - at) - static_cast<long long>(kHeaderLen);
  if (body % kAesBlock == 0) return kExitOk;
  // A file that is no container at all (a sealed file, say) is left to
  // decryption, which says so.
  unsigned char start[8] = {0};
  const int fd = held >= 0 ? held : ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const bool read = fd >= 0 && pread(fd, start, sizeof start, at) == static_cast<ssize_t>(sizeof start);
  if (fd >= 0 && held < 0) ::close(fd);
  const uint32_t magic = static_cast<uint32_t>(start[4]) << 24 | static_cast<uint32_t>(start[5]) << 16 |
                         static_cast<uint32_t>(start[6]) << 8 | start[7];
  if (read && magic != CONFIG_QV_AES_MAGIC_NUM) return kExitOk;
  return fail_message(
      "cannot decrypt %s: damaged container: its body of %lld bytes is not a whole number of "
      "16-byte blocks",
      shown, body);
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
    const int rc = check_whole_blocks(src, src_arg);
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
  OPENSSL_cleanse(key, sizeof key);
  if (diag != stderr) std::fclose(diag);
  if (e.ok()) return kExitOk;
  Subjects subjects{direction == Direction::kEncrypt ? "encrypt" : "decrypt", src_arg, dst_arg, nullptr,
                    nullptr};
  // A system failure of neither file is the spool's: the reason alone
  // ("No such file or directory" for standard input) would point at SRC.
  char hint[160];
  if (e.code == Code::kSystem && e.subject == Subject::kNone) {
    const char *tmp = std::getenv("TMPDIR");
    std::snprintf(hint, sizeof hint,
                  "spooling the source to %s: an input of unknown size is copied there first",
                  tmp && tmp[0] ? tmp : "/tmp");
    subjects.hint = hint;
  }
  return report(e, subjects);
}

// Reads the header of the regular file at |path| and its size, nothing
// else: a directory, a FIFO or a device is refused before it is opened.
Error read_header(const char *path, unsigned char (&raw)[kHeaderLen], off_t *size, size_t *got) {
  struct stat st;
  if (stat(path, &st) != 0) return fail_errno(Subject::kSource);
  if (S_ISDIR(st.st_mode)) return fail(Code::kSystem, Subject::kSource, EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(Code::kNotRegular, Subject::kSource);
  // Non-blocking: had the path become a FIFO since, opening it would wait.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail_errno(Subject::kSource);
  Error e;
  if (fstat(fd, &st) != 0)
    e = fail_errno(Subject::kSource);
  else if (!S_ISREG(st.st_mode))
    e = fail(Code::kNotRegular, Subject::kSource);
  else
    e = read_full(fd, raw, kHeaderLen, got, Subject::kSource);
  *size = st.st_size;
  ::close(fd);
  return e;
}

}  // namespace

int cmd_encrypt_file(const Args &args) { return crypt_command(args, Direction::kEncrypt); }
int cmd_decrypt_file(const Args &args) { return crypt_command(args, Direction::kDecrypt); }

int cmd_inspect(const Args &args) {
  const char *shown = args.positional[0];
  const char *path = file_argument(shown, false);
  unsigned char raw[kHeaderLen];
  off_t size = 0;
  size_t got = 0;
  const Error e = read_header(path, raw, &size, &got);
  if (!e.ok()) return report(e, Subjects{"inspect", shown, nullptr, nullptr, nullptr});
  if (got < kHeaderLen && !starts_sealed(raw, got))
    return fail_message("%s: not a container: %zu bytes, shorter than the 128-byte header", shown, got);
  if (starts_sealed(raw, got)) return fail_message("%s: %s", shown, error_message(fail(Code::kSealedFile)));
  const Header h = decode_header(raw);
  if (h.magic != CONFIG_QV_AES_MAGIC_NUM)
    return fail_message("%s: not a container: magic %08X, not %08X", shown, static_cast<unsigned>(h.magic),
                        static_cast<unsigned>(CONFIG_QV_AES_MAGIC_NUM));
  const long long body = static_cast<long long>(size) - static_cast<long long>(kHeaderLen);
  const long long length = h.org_file_len;
  if (length < 0)
    return fail_message("%s: damaged container: its original length %lld is negative", shown, length);
  if (body % kAesBlock != 0)
    return fail_message(
        "%s: damaged container: its body of %lld bytes is not a whole number of 16-byte blocks", shown, body);
  if (length > body)
    return fail_message(
        "%s: damaged container: its original length %lld is larger than its body of %lld bytes", shown,
        length, body);
  out_printf("original length: %lld bytes\n", length);
  out_printf("magic: %08X (right)\n", static_cast<unsigned>(h.magic));
  out_printf("body: %lld bytes (holds the original length)\n", body);
  return kExitOk;
}

}  // namespace vexan::tool
