// keygen, rsa-encrypt and rsa-decrypt: RSA with keys as hex text.
#include "cipher/rsa.h"
#include "keys/rsa_key_file.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/input.h"
#include "tools/new_key_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexan::tool {
namespace {

// Reads the key file at |path|, refusing one without n and e, or without d
// when |need_private|. Returns kExitOk, or kExitFail once the failure has
// been printed.
int read_rsa_key(const char *path, bool need_private, RsaKeyText *key) {
  const Error e = read_rsa_key_file(path, key);
  if (e.code == Code::kTooManyKeys)
    return fail_message("key file %s is larger than 64 KiB: not a key file", path);
  if (!e.ok()) return report(e, Subjects{nullptr, nullptr, nullptr, path, nullptr});
  if (!key->n || !key->e) return fail_message("key file %s holds no key (lines n=HEX and e=HEX)", path);
  if (need_private && !key->d)
    return fail_message("key file %s holds no private exponent (line d=HEX)", path);
  return kExitOk;
}

// Gets the input of rsa-encrypt and rsa-decrypt (the positional, or
// standard input, claimed as |who|) and reads the key file. Returns kExitOk,
// or the status once the failure has been printed.
int get_rsa_input(const Args &args, const char *who, bool need_private, SecretBuf *input, RsaKeyText *key) {
  if (!args.key_file) return usage_error("%s needs --key-file PATH", args.command);
  const char *path = file_argument(args.key_file, false);
  if (reads_stdin(path)) {
    const int rc = claim_stdin("--key-file");
    if (rc != kExitOk) return rc;
  }
  const int rc = read_text_input(args, who, input);
  return rc == kExitOk ? read_rsa_key(path, need_private, key) : rc;
}

}  // namespace

int cmd_keygen(const Args &args) {
  if (!args.out) return usage_error("keygen needs --out PATH: the private key is never printed");
  // "-" is standard output everywhere else; a file of that name would hold
  // the private key where no one looks for it.
  if (std::strcmp(args.out, "-") == 0)
    return usage_error(
        "keygen --out needs a file: the private key is never printed (./- names a file \"-\")");
  Subjects subjects{"generate a key pair", nullptr, args.out, nullptr, nullptr};

  // A path that is refused costs no key generation; nothing is printed
  // until the private key is safely stored.
  NewKeyFile file;
  char hint[128];
  // A failure before the key is stored says so, with the writer's hint.
  auto not_stored = [&](const Error &failed) {
    std::snprintf(hint, sizeof hint, "%s%sno key file was stored", file.hint() ? file.hint() : "",
                  file.hint() ? "; " : "");
    subjects.hint = hint;
    return report(failed, subjects);
  };
  Error e = file.check(args.out, args.given & kOptForce);
  if (!e.ok()) {
    // Refused before any key was made: the path is as it was.
    subjects.hint = file.hint();
    return report(e, subjects);
  }
  SecretBuf texts(3 * kRsaGenTextCap);
  if (!texts) return report(fail(Code::kNoMemory), subjects);
  char *n = reinterpret_cast<char *>(texts.get());
  char *pub_e = n + kRsaGenTextCap, *d = pub_e + kRsaGenTextCap;
  e = rsa_gen_keys(n, pub_e, d);
  if (!e.ok()) return report(e, subjects);

  const size_t cap = 3 * kRsaGenTextCap + 16;
  SecretBuf record(cap);
  if (!record) return report(fail(Code::kNoMemory), subjects);
  const int len =
      std::snprintf(reinterpret_cast<char *>(record.get()), cap, "n=%s\ne=%s\nd=%s\n", n, pub_e, d);
  e = file.commit(record.get(), static_cast<size_t>(len));
  if (!e.ok()) return not_stored(e);
  out_printf("n=%s\ne=%s\n", n, pub_e);
  int left_errno = 0;
  if (const char *left = file.second_name(&left_errno)) {
    // Stored, but also under a name nobody asked for: the status says so.
    fail_message(
        "the key pair is stored in %s, but its temporary name %s in the same directory could not be "
        "removed: %s; remove that file",
        args.out, left, std::strerror(left_errno));
    return kExitKeyStored;
  }
  e = output_error();
  if (e.ok()) return kExitOk;
  // The key exists: a rerun would be refused, so the status says so.
  fail_message(
      "the key pair is stored in %s, but its public part could not be printed: %s; "
      "the lines n= and e= of %s are the public key",
      args.out, error_message(e), args.out);
  return kExitKeyStored;
}

int cmd_rsa_encrypt(const Args &args) {
  SecretBuf input;
  RsaKeyText key;
  const int rc = get_rsa_input(args, "the TEXT", false, &input, &key);
  if (rc != kExitOk) return rc;
  const Subjects subjects{"encrypt", nullptr, nullptr, args.key_file, nullptr};
  const char *n = reinterpret_cast<const char *>(key.n.get());
  const char *e_hex = reinterpret_cast<const char *>(key.e.get());
  const size_t cap = 2 * rsa_modulus_bound(n) + 2;
  HeapPtr<char> out(static_cast<char *>(std::calloc(cap, 1)));
  if (!out) return report(fail(Code::kNoMemory), subjects);
  const char *text = reinterpret_cast<const char *>(input.get());
  const Error e = rsa_encrypt_hex(text, std::strlen(text), n, e_hex, out.get());
  if (!e.ok()) return report(e, subjects);
  const size_t hex_len = std::strlen(out.get());
  out.get()[hex_len] = '\n';
  out_write(out.get(), hex_len + 1);
  return kExitOk;
}

int cmd_rsa_decrypt(const Args &args) {
  SecretBuf input;
  RsaKeyText key;
  const int rc = get_rsa_input(args, "the HEX", true, &input, &key);
  if (rc != kExitOk) return rc;
  const Subjects subjects{"decrypt", nullptr, nullptr, args.key_file, nullptr};
  const char *n = reinterpret_cast<const char *>(key.n.get());
  SecretBuf out(rsa_modulus_bound(n) + 2);
  if (!out) return report(fail(Code::kNoMemory), subjects);
  const Error e = rsa_decrypt_hex(reinterpret_cast<const char *>(input.get()), n,
                                  reinterpret_cast<const char *>(key.e.get()),
                                  reinterpret_cast<const char *>(key.d.get()), out.get());
  if (!e.ok()) return report(e, subjects);
  const size_t plain = std::strlen(reinterpret_cast<const char *>(out.get()));
  out.get()[plain] = '\n';
  out_write(out.get(), plain + 1);
  return kExitOk;
}

}  // namespace vexan::tool
