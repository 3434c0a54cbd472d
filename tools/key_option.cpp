/*
 * Turns whichever key option was given into the 16 bytes of an AES key. One source fills an
 * AesKeyBytes, a chain of checks on rc then refuses or warns, and fit_aes_key writes the caller's
 * array only if rc is still kExitOk. Each check needs the earlier ones to have passed, so at most
 * one failure is printed. Standard input is claimed before it is read, whether it was named by
 * --key or as a key file.
 */
#include "tools/key_option.h"

#include "common/wipe.h"
#include "keys/aes_key.h"
#include "tools/input.h"
#include "tools/tty.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vexan::tool {
namespace {

// One byte past the key is enough to tell a longer one: a 20-byte line of standard input gives len
// 17 with longer set.
constexpr size_t kProbe = kAesKeyLen + 1;
constexpr size_t kExactProbe = kAesKeyProbe;

Error read_stdin_key(AesKeyBytes *k, size_t probe, bool confirm, bool *differ) {
  SecretLine line;
  Error e = read_secret_line(0, "key: ", k->bytes, probe, &line);
  if (!e.ok()) return e;
  k->longer = line.longer || line.len >= probe;
  k->len = k->longer ? probe : line.len;
  // Only a terminal is asked twice, as a pipe holds the key once. An empty first line skips the
  // second prompt and is refused as empty by the caller.
  if (confirm && isatty(0) && k->len > 0) {
    AesKeyBytes again;
    e = read_secret_line(0, "key again: ", again.bytes, probe, &line);
    *differ = e.ok() && (line.len != k->len || line.longer != k->longer ||
                         CRYPTO_memcmp(again.bytes, k->bytes, k->len) != 0);
    wipe(&again, sizeof again);
  }
  return e;
}

// Why a key for a sealed command is refused, and what to give instead.
int refuse_inexact(const AesKeyBytes &k, const char *from, const char *command, bool file, bool literal) {
  const char *make = "vexan new-key makes a key file";
  // A literal --key is not tried as hex, so 32 characters there get a pointer to --key-hex
  // instead.
  if (literal && !k.longer && k.len == kHexKeyLen)
    return fail_message(
        "the key from --key has 32 characters: --key takes the 16 bytes themselves, --key-hex "
        "takes 32 hex digits");
  // For a line of standard input len is the probe length here, so one less is what the key surely
  // exceeds.
  if (k.longer)
    return fail_message("the key from %s has more than %zu bytes: %s takes 16 bytes or 32 hex digits (%s)",
                        from, k.len - 1, command, make);
  if (file && k.len == kAesKeyLen + 1 && k.bytes[kAesKeyLen] == '\n')
    return fail_message(
        "the key from %s has 17 bytes, 16 and a newline (as echo writes them): %s takes the 16 bytes alone "
        "(printf '%%s' writes no newline) or 32 hex digits (%s)",
        from, command, make);
  return fail_message("the key from %s has %zu byte%s: %s takes exactly 16 bytes or 32 hex digits (%s)", from,
                      k.len, k.len == 1 ? "" : "s", command, make);
}

}  // namespace

int aes_key_option(const Args &args, bool confirm, unsigned char (&key)[kAesKeyLen], bool exact) {
  // Zeroed first, so that each return before fit_aes_key leaves the caller a zero key.
  std::memset(key, 0, sizeof key);
  const int given = (args.key != nullptr) + (args.key_file != nullptr) + (args.key_hex != nullptr);
  if (given > 1)
    return usage_error(exact ? "give one of --key, --key-hex and --key-file"
                             : "give --key or --key-file, not both");
  if (given == 0)
    return usage_error(exact ? "%s needs a key: --key KEY, --key -, --key-hex HEX or --key-file PATH"
                             : "%s needs a key: --key KEY, --key -, or --key-file PATH",
                       args.command);
  const char *key_file = args.key_file ? file_argument(args.key_file, false) : nullptr;
  const bool from_stdin = args.key ? std::strcmp(args.key, "-") == 0 : key_file && reads_stdin(key_file);
  if (from_stdin) {
    const int rc = claim_stdin(args.key ? "--key -" : "--key-file");
    if (rc != kExitOk) return rc;
  }

  const size_t probe = exact ? kExactProbe : kProbe;
  const bool literal = args.key && !from_stdin;
  AesKeyBytes k;
  char from[64 + 4096];
  int rc = kExitOk;
  if (args.key_hex) {
    std::snprintf(from, sizeof from, "--key-hex");
    aes_key_of_text(args.key_hex, probe, &k);
    if (!aes_key_of_hex(&k))
      rc = fail_message("--key-hex takes 32 hex digits (16 bytes), as openssl rand -hex 16 prints them");
  } else if (key_file) {
    std::snprintf(from, sizeof from, "key file %s", args.key_file);
    const Error e = aes_key_of_file(key_file, probe, &k);
    if (!e.ok()) rc = report(e, Subjects::of_key_file(args.key_file));
  } else if (from_stdin) {
    std::snprintf(from, sizeof from, "standard input");
    bool differ = false;
    const Error e = read_stdin_key(&k, probe, confirm, &differ);
    if (!e.ok() && e.sys == E2BIG)
      rc = fail_message("the key line from standard input is longer than %zu KiB", kMaxSecretLine >> 10);
    else if (!e.ok())
      rc = fail_message("cannot read the key from standard input: %s", error_message(e));
    else if (differ)
      rc = fail_message("the two keys typed differ");
  } else {
    std::snprintf(from, sizeof from, "--key");
    aes_key_of_text(args.key, probe, &k);
  }

  if (rc == kExitOk && k.len == 0) rc = fail_message("empty key from %s: a key is 16 bytes", from);
  // A key of other than 16 bytes gets one chance as hex, unless it came from --key. The steps
  // below rely on a successful aes_key_of_hex leaving the decoded bytes and their length in k.
  if (rc == kExitOk && exact && !args.key_hex && (k.longer || k.len != kAesKeyLen) &&
      (literal || !aes_key_of_hex(&k)))
    rc = refuse_inexact(k, from, args.command, key_file != nullptr, literal);
  // Without exact, a longer key is cut to 16 bytes with a warning, while one of 5 bytes is kept
  // and followed by 11 zeros.
  if (rc == kExitOk && !exact && k.len > kAesKeyLen)
    warn("the key from %s has more than 16 bytes; only its first 16 are used", from);
  else if (rc == kExitOk && k.len < kAesKeyLen)
    warn("the key from %s has %zu byte%s; it is completed with zero bytes to 16", from, k.len,
         k.len == 1 ? "" : "s");
  if (rc == kExitOk) fit_aes_key(k.bytes, k.len < kAesKeyLen ? k.len : kAesKeyLen, key);
  // Reached on failure as well, since the branches above set rc instead of returning.
  wipe(&k, sizeof k);
  return rc;
}

}  // namespace vexan::tool
