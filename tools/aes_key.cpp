/*
 * Gets a 16-byte AES key from one of three sources. Each source fills a KeyBytes with the leading
 * bytes and a length, and get_aes_key then applies the same checks to it: empty is refused, other
 * lengths draw a warning, and load_key writes the caller's array. Failures are printed here and
 * come back as an exit status.
 */
#include "tools/aes_key.h"

#include "fileenc/fileio.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace vexan::tool {
namespace {

// Enough of standard input to know whether more than 16 bytes remain once
// a trailing "\r\n" is dropped.
constexpr size_t kStdinProbe = kAesKeyLen + 3;
// Enough of a key file to know whether it is longer than 16 bytes.
constexpr size_t kFileProbe = kAesKeyLen + 1;

struct KeyBytes {
  unsigned char bytes[kStdinProbe] = {0};
  size_t len = 0;
  bool longer = false;  // more bytes than len follow
};

Error read_stdin_key(KeyBytes *k) {
  size_t got = 0;
  const Error e = read_full(0, k->bytes, kStdinProbe, &got, Subject::kNone);
  if (!e.ok()) return e;
  // A full probe of 19 bytes exceeds 16 even if the last two are "\r\n". With 18 bytes, a 16-byte
  // key plus "\r\n" trims to exactly 16.
  k->longer = got == kStdinProbe;
  // One trailing newline, with the carriage return before it, is not key.
  if (!k->longer && got > 0 && k->bytes[got - 1] == '\n') {
    --got;
    if (got > 0 && k->bytes[got - 1] == '\r') --got;
  }
  k->longer = k->longer || got > kAesKeyLen;
  k->len = k->longer ? kAesKeyLen + 1 : got;
  return Error{};
}

Error read_key_file_head(const char *path, KeyBytes *k) {
  int fd = -1;
  Error e = open_read(path, &fd, Subject::kKeyFile);
  if (!e.ok()) return e;
  size_t got = 0;
  e = read_full(fd, k->bytes, kFileProbe, &got, Subject::kKeyFile);
  ::close(fd);
  // No newline is trimmed here: 16 characters and a newline make 17 bytes, which counts as longer.
  k->longer = got == kFileProbe;
  k->len = got;
  return e;
}

}  // namespace

int get_aes_key(const Args &args, unsigned char (&key)[kAesKeyLen]) {
  std::memset(key, 0, sizeof key);
  if (args.key && args.key_file) return usage_error("give --key or --key-file, not both");
  if (!args.key && !args.key_file)
    return usage_error("a key is needed: --key KEY, --key -, or --key-file PATH");

  KeyBytes k;
  char from[64 + 4096];
  int rc = kExitOk;
  if (args.key_file) {
    std::snprintf(from, sizeof from, "key file %s", args.key_file);
    const Error e = read_key_file_head(args.key_file, &k);
    if (!e.ok()) rc = report(e, Subjects::of_key_file(args.key_file));
  } else if (std::strcmp(args.key, "-") == 0) {
    std::snprintf(from, sizeof from, "standard input");
    const Error e = read_stdin_key(&k);
    if (!e.ok()) rc = fail_message("cannot read the key from standard input: %s", error_message(e));
  } else {
    std::snprintf(from, sizeof from, "--key");
    k.len = std::strlen(args.key);
    k.longer = k.len > kAesKeyLen;
    // The copy is capped at 16 bytes because the argument may be longer than the buffer.
    std::memcpy(k.bytes, args.key, k.longer ? kAesKeyLen : k.len);
  }

  if (rc == kExitOk && k.len == 0) rc = fail_message("empty key from %s: a key is 16 bytes", from);
  if (rc == kExitOk && k.longer)
    warn("the key from %s has more than 16 bytes; only its first 16 are used", from);
  else if (rc == kExitOk && k.len < kAesKeyLen)
    warn("the key from %s has %zu byte%s; it is completed with zero bytes to 16", from, k.len,
         k.len == 1 ? "" : "s");
  // On failure this is skipped, so key keeps the zeros set at the top.
  if (rc == kExitOk) load_key(k.bytes, k.len < kAesKeyLen ? k.len : kAesKeyLen, key);
  // Reached on success and failure alike once k exists, so no return may be added between.
  OPENSSL_cleanse(&k, sizeof k);
  return rc;
}

int parse_with_key(int argc, char **argv, int positional, const char *what, Args *args,
                   unsigned char (&key)[kAesKeyLen]) {
  // get_aes_key does not run when parsing fails, so the key is zeroed here too.
  std::memset(key, 0, sizeof key);
  const int rc = parse_args(argc, argv, kOptKey | kOptKeyFile, positional, what, args);
  return rc == kExitOk ? get_aes_key(*args, key) : rc;
}

}  // namespace vexan::tool
