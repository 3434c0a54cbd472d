// encrypt-file, decrypt-file and inspect: the file container.
#include "fileenc/container.h"
#include "fileenc/fileio.h"
#include "tools/aes_key.h"
#include "tools/cli.h"
#include "tools/commands.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vexan::tool {
namespace {

int crypt_command(int argc, char **argv, Direction direction) {
  Args args;
  unsigned char key[kAesKeyLen];
  const int rc = parse_with_key(argc, argv, 2, "SRC DST", &args, key);
  if (rc != kExitOk) return rc;
  const char *src = args.positional[0], *dst = args.positional[1];
  // The diagnostic lines of decryption go to standard error: standard
  // output is left to results.
  const Error e = crypt_file(src, dst, direction, key, stderr, nullptr);
  OPENSSL_cleanse(key, sizeof key);
  if (e.ok()) return kExitOk;
  return report(
      e, Subjects{direction == Direction::kEncrypt ? "encrypt" : "decrypt", src, dst, nullptr, nullptr});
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

int cmd_encrypt_file(int argc, char **argv) { return crypt_command(argc, argv, Direction::kEncrypt); }
int cmd_decrypt_file(int argc, char **argv) { return crypt_command(argc, argv, Direction::kDecrypt); }

int cmd_inspect(int argc, char **argv) {
  Args args;
  const int rc = parse_args(argc, argv, 0, 1, "FILE", &args);
  if (rc != kExitOk) return rc;
  const char *path = args.positional[0];
  unsigned char raw[kHeaderLen];
  off_t size = 0;
  size_t got = 0;
  const Error e = read_header(path, raw, &size, &got);
  if (!e.ok()) return report(e, Subjects{"inspect", path, nullptr, nullptr, nullptr});
  if (got < kHeaderLen) {
    out_printf("%s: %zu bytes, shorter than the 128-byte header\n", path, got);
    return kExitFail;
  }
  const Header h = decode_header(raw);
  const long long body = static_cast<long long>(size) - static_cast<long long>(kHeaderLen);
  const bool right = h.magic == CONFIG_QV_AES_MAGIC_NUM;
  const bool fits = h.org_file_len <= body;
  out_printf("original length: %ld bytes\n", static_cast<long>(h.org_file_len));
  out_printf("magic: %08X (%s)\n", static_cast<unsigned>(h.magic), right ? "right" : "wrong");
  out_printf("body: %lld bytes (%s)\n", body,
             fits ? "holds the original length" : "too short for the original length");
  return right && fits ? kExitOk : kExitFail;
}

}  // namespace vexan::tool
