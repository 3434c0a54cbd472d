// keygen, rsa-encrypt and rsa-decrypt: RSA with keys as hex text.
#include "cipher/rsa.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/new_key_file.h"
#include "tools/rsa_key_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexan::tool {
namespace {

// Parses the arguments of rsa-encrypt and rsa-decrypt (one positional, which
// |what| names, and --key-file) and reads the key file. Returns kExitOk, or
// the status once the failure has been printed.
int parse_with_rsa_key(int argc, char **argv, const char *command, const char *what, bool need_private,
                       Args *args, RsaKeyText *key) {
  const int rc = parse_args(argc, argv, kOptKeyFile, 1, what, args);
  if (rc != kExitOk) return rc;
  if (!args->key_file) return usage_error("%s needs --key-file PATH", command);
  return read_rsa_key_file(args->key_file, need_private, key);
}

}  // namespace

int cmd_keygen(int argc, char **argv) {
  Args args;
  const int rc = parse_args(argc, argv, kOptOut | kOptForce, 0, "no arguments besides --out PATH", &args);
  if (rc != kExitOk) return rc;
  if (!args.out) return usage_error("keygen needs --out PATH: the private key is never printed");
  Subjects subjects{"generate a key pair", nullptr, args.out, nullptr, nullptr};

  // A path that is refused costs no key generation; nothing is printed
  // until the private key is safely stored.
  NewKeyFile file;
  Error e = file.check(args.out, args.force);
  if (!e.ok()) {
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
  if (!e.ok()) {
    subjects.hint = file.hint();
    return report(e, subjects);
  }
  out_printf("n=%s\ne=%s\n", n, pub_e);
  return kExitOk;
}

int cmd_rsa_encrypt(int argc, char **argv) {
  Args args;
  RsaKeyText key;
  const int rc = parse_with_rsa_key(argc, argv, "rsa-encrypt", "TEXT", false, &args, &key);
  if (rc != kExitOk) return rc;
  const Subjects subjects{"encrypt", nullptr, nullptr, args.key_file, nullptr};
  const char *n = reinterpret_cast<const char *>(key.n.get());
  const char *e_hex = reinterpret_cast<const char *>(key.e.get());
  const size_t cap = 2 * rsa_modulus_bound(n) + 2;
  HeapPtr<char> out(static_cast<char *>(std::calloc(cap, 1)));
  if (!out) return report(fail(Code::kNoMemory), subjects);
  const char *text = args.positional[0];
  const Error e = rsa_encrypt_hex(text, std::strlen(text), n, e_hex, out.get());
  if (!e.ok()) return report(e, subjects);
  const size_t hex_len = std::strlen(out.get());
  out.get()[hex_len] = '\n';
  out_write(out.get(), hex_len + 1);
  return kExitOk;
}

int cmd_rsa_decrypt(int argc, char **argv) {
  Args args;
  RsaKeyText key;
  const int rc = parse_with_rsa_key(argc, argv, "rsa-decrypt", "HEX", true, &args, &key);
  if (rc != kExitOk) return rc;
  const Subjects subjects{"decrypt", nullptr, nullptr, args.key_file, nullptr};
  const char *n = reinterpret_cast<const char *>(key.n.get());
  SecretBuf out(rsa_modulus_bound(n) + 2);
  if (!out) return report(fail(Code::kNoMemory), subjects);
  const Error e = rsa_decrypt_hex(args.positional[0], n, reinterpret_cast<const char *>(key.e.get()),
                                  reinterpret_cast<const char *>(key.d.get()), out.get());
  if (!e.ok()) return report(e, subjects);
  const size_t plain = std::strlen(reinterpret_cast<const char *>(out.get()));
  out.get()[plain] = '\n';
  out_write(out.get(), plain + 1);
  return kExitOk;
}

}  // namespace vexan::tool
