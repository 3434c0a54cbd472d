#include "tools/key_option.h"

#include "common/wipe.h"
#include "keys/secret_file.h"
#include "tools/input.h"
#include "tools/tty.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vexan::tool {
namespace {

// Enough of a key to know whether it is longer than 16 bytes.
constexpr size_t kProbe = kAesKeyLen + 1;

struct KeyBytes {
  unsigned char bytes[kProbe] = {0};
  size_t len = 0;
  bool longer = false;  // more bytes than len follow
};

Error read_stdin_key(KeyBytes *k, bool confirm, bool *differ) {
  SecretLine line;
  Error e = read_secret_line(0, "key: ", k->bytes, kProbe, &line);
  if (!e.ok()) return e;
  k->longer = line.longer || line.len > kAesKeyLen;
  k->len = k->longer ? kProbe : line.len;
  if (confirm && isatty(0) && k->len > 0) {
    KeyBytes again;
    e = read_secret_line(0, "key again: ", again.bytes, kProbe, &line);
    *differ = e.ok() && (line.len != k->len || line.longer != k->longer ||
                         CRYPTO_memcmp(again.bytes, k->bytes, k->len) != 0);
    wipe(&again, sizeof again);
  }
  return e;
}

}  // namespace

int aes_key_option(const Args &args, bool confirm, unsigned char (&key)[kAesKeyLen], bool exact) {
  std::memset(key, 0, sizeof key);
  if (args.key && args.key_file) return usage_error("give --key or --key-file, not both");
  if (!args.key && !args.key_file)
    return usage_error("%s needs a key: --key KEY, --key -, or --key-file PATH", args.command);
  const char *key_file = args.key_file ? file_argument(args.key_file, false) : nullptr;
  const bool from_stdin = args.key ? std::strcmp(args.key, "-") == 0 : reads_stdin(key_file);
  if (from_stdin) {
    const int rc = claim_stdin(args.key ? "--key -" : "--key-file");
    if (rc != kExitOk) return rc;
  }

  KeyBytes k;
  char from[64 + 4096];
  int rc = kExitOk;
  if (key_file) {
    std::snprintf(from, sizeof from, "key file %s", args.key_file);
    FileHead head;
    const Error e = read_file_head(key_file, kProbe, &head);
    if (!e.ok()) rc = report(e, Subjects::of_key_file(args.key_file));
    k.len = head.len;
    k.longer = head.len == kProbe;
    if (k.len) std::memcpy(k.bytes, head.data(), k.len);
  } else if (from_stdin) {
    std::snprintf(from, sizeof from, "standard input");
    bool differ = false;
    const Error e = read_stdin_key(&k, confirm, &differ);
    if (!e.ok() && e.sys == E2BIG)
      rc = fail_message("the key line from standard input is longer than %zu KiB", kMaxSecretLine >> 10);
    else if (!e.ok())
      rc = fail_message("cannot read the key from standard input: %s", error_message(e));
    else if (differ)
      rc = fail_message("the two keys typed differ");
  } else {
    std::snprintf(from, sizeof from, "--key");
    k.len = std::strlen(args.key);
    k.longer = k.len > kAesKeyLen;
    std::memcpy(k.bytes, args.key, k.longer ? kAesKeyLen : k.len);
  }

  if (rc == kExitOk && k.len == 0) rc = fail_message("empty key from %s: a key is 16 bytes", from);
  if (rc == kExitOk && exact && (k.longer || k.len != kAesKeyLen))
    rc = fail_message("the key from %s is not 16 bytes: %s takes exactly 16", from, args.command);
  if (rc == kExitOk && k.longer)
    warn("the key from %s has more than 16 bytes; only its first 16 are used", from);
  else if (rc == kExitOk && k.len < kAesKeyLen)
    warn("the key from %s has %zu byte%s; it is completed with zero bytes to 16", from, k.len,
         k.len == 1 ? "" : "s");
  if (rc == kExitOk) fit_aes_key(k.bytes, k.len < kAesKeyLen ? k.len : kAesKeyLen, key);
  wipe(&k, sizeof k);
  return rc;
}

}  // namespace vexan::tool
