// seal and open: files in the sealed format, under a key (--key,
// --key-file, as the other commands take it) or a passphrase read from
// --passphrase-file. "-" is standard input or output.
#include "fileenc/fileio.h"
#include "sealed/sealed.h"
#include "tools/aes_key.h"
#include "tools/cli.h"
#include "tools/commands.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cstring>

namespace vexan::tool {
namespace {

constexpr size_t kMaxPassphrase = 1024;
constexpr char kOption[] = "--passphrase-file";

// Takes --passphrase-file PATH (or =PATH) out of |argv| into |*path|, in
// place, before the rest goes to parse_args; |*argc| shrinks. "--" ends
// options, as parse_args does not know.
int take_passphrase_option(int *argc, char **argv, const char **path) {
  int kept = 0;
  for (int i = 0; i < *argc; ++i) {
    const char *a = argv[i];
    const size_t n = sizeof kOption - 1;
    if (std::strncmp(a, kOption, n) == 0 && (a[n] == 0 || a[n] == '=')) {
      if (*path) return usage_error("%s given twice", kOption);
      if (a[n] == '=') {
        *path = a + n + 1;
      } else {
        if (i + 1 == *argc) return usage_error("%s needs a value", kOption);
        *path = argv[++i];
      }
      continue;
    }
    argv[kept++] = argv[i];
  }
  *argc = kept;
  return kExitOk;
}

// The first line of the file at |path|, without its line end.
int read_passphrase(const char *path, unsigned char (&buf)[kMaxPassphrase + 2], size_t *len) {
  int fd = 0;
  Error e;
  if (std::strcmp(path, "-") != 0) e = open_read(path, &fd, Subject::kKeyFile);
  size_t got = 0;
  if (e.ok()) e = read_full(fd, buf, sizeof buf, &got, Subject::kKeyFile);
  if (fd > 0) ::close(fd);
  if (!e.ok()) return report(e, Subjects{nullptr, nullptr, nullptr, path, nullptr});
  const void *nl = std::memchr(buf, '\n', got);
  size_t n = nl ? static_cast<size_t>(static_cast<const unsigned char *>(nl) - buf) : got;
  if (!nl && got == sizeof buf) n = sizeof buf;
  if (n > 0 && buf[n - 1] == '\r') --n;
  if (n > kMaxPassphrase)
    return fail_message("the passphrase in %s is longer than %zu bytes", path, kMaxPassphrase);
  if (n == 0) return fail_message("empty passphrase in %s", path);
  *len = n;
  return kExitOk;
}

const char *path_of(const char *arg, bool output) {
  if (std::strcmp(arg, "-") != 0) return arg;
  return output ? "/dev/stdout" : "/dev/stdin";
}

int seal_command(int argc, char **argv, bool seal) {
  const char *passphrase_file = nullptr;
  int rc = take_passphrase_option(&argc, argv, &passphrase_file);
  if (rc != kExitOk) return rc;
  Args args;
  rc = parse_args(argc, argv, kOptKey | kOptKeyFile, 2, "SRC DST", &args);
  if (rc != kExitOk) return rc;
  if (passphrase_file && (args.key || args.key_file))
    return usage_error("give a key or %s, not both", kOption);
  const char *src = path_of(args.positional[0], false), *dst = path_of(args.positional[1], true);
  const Subjects subjects{seal ? "seal" : "open", args.positional[0], args.positional[1], nullptr, nullptr};
  Error e;
  if (passphrase_file) {
    unsigned char buf[kMaxPassphrase + 2];
    sealed::Passphrase p;
    rc = read_passphrase(passphrase_file, buf, &p.len);
    p.bytes = buf;
    if (rc == kExitOk) e = seal ? sealed::seal_file(src, dst, p) : sealed::open_file(src, dst, p);
    OPENSSL_cleanse(buf, sizeof buf);
    if (rc != kExitOk) return rc;
  } else {
    unsigned char key[kAesKeyLen];
    rc = get_aes_key(args, key);
    if (rc == kExitOk) e = seal ? sealed::seal_file(src, dst, key) : sealed::open_file(src, dst, key);
    OPENSSL_cleanse(key, sizeof key);
    if (rc != kExitOk) return rc;
  }
  return e.ok() ? kExitOk : report(e, subjects);
}

}  // namespace

int cmd_seal(int argc, char **argv) { return seal_command(argc, argv, true); }
int cmd_open(int argc, char **argv) { return seal_command(argc, argv, false); }

}  // namespace vexan::tool
