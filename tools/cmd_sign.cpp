// sign-keygen, sign and verify: Ed25519 signatures in the signify and
// minisign formats, with the options those tools take (-p, -s, -m, -x, -t,
// -P).
#include "common/wipe.h"
#include "io/whole_file.h"
#include "keys/sign_key.h"
#include "sign/signature.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/input.h"
#include "tools/new_key_file.h"

#include <openssl/crypto.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vexan::tool {
namespace {

// Creates signing key pairs, signs a message into a separate signature file, and checks such a
// signature against a public key. Each command settles its options and paths first, and key
// generation and signing touch secret key material only after those checks have passed. Signing
// and verifying derive the default signature name through the same helper, so a signature written
// without -x is found again without it. Secret keys live in stack structures that are wiped on
// success and on failure alike, with core dumps turned off before they are filled.
constexpr size_t kMaxSignatureFile = 4 * sign::kMaxComment;
constexpr size_t kMaxPublicFile = 4096;

// No core dump while a secret key is held.
void hold_secret() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

// The signature file's default name: FILE.minisig, or FILE.sig for signify's.
int signature_path(const Args &args, bool signify, bool output, char *buf, size_t cap, const char **path) {
  // A path given with -x wins and leaves buf untouched. Otherwise *path points into buf, so buf
  // must outlive it, and a caller that rewrites buf changes what *path names; cmd_verify relies on
  // that for its second try.
  if (args.signature_file) {
    *path = file_argument(args.signature_file, output);
    return kExitOk;
  }
  // A message on standard input has no file name to derive the signature's name from.
  if (std::strcmp(args.message, "-") == 0) return usage_error("%s -m - needs -x SIG", args.command);
  const int n = std::snprintf(buf, cap, "%s%s", args.message, signify ? ".sig" : ".minisig");
  // snprintf returns the length it wanted, without the terminator, so n equal to cap is already a
  // cut name. With cap 4096, a message path of 4087 bytes plus the 8 of ".minisig" gives 4095 and
  // fits; one byte more is refused.
  if (n < 0 || static_cast<size_t>(n) >= cap) return fail_message("%s: path too long", args.message);
  *path = buf;
  return kExitOk;
}

// Claims standard input for each of |paths| that reads it.
int claim_inputs(const char *const (&who)[3], const char *const (&paths)[3]) {
  for (int i = 0; i < 3; ++i) {
    // A null path marks a slot the command does not use. The two arrays are matched by index, so
    // the option named in a message is the one whose path reads standard input.
    if (!paths[i] || !reads_stdin(paths[i])) continue;
    const int rc = claim_stdin(who[i]);
    if (rc != kExitOk) return rc;
  }
  return kExitOk;
}

int write_signature(const char *path, const char *shown, const char *text, size_t len) {
  const Error e = write_whole(path, reinterpret_cast<const unsigned char *>(text), len);
  Subjects s;
  s.verb = "write";
  s.destination = shown;
  return e.ok() ? kExitOk : report(e, s);
}

// Whether |a| and |b| are one regular file, links followed.
bool same_regular_file(const char *a, const char *b) {
  struct stat sa, sb;
  // Equal device and inode numbers identify one file whatever it is called, so hard links are
  // caught too. If either path cannot be examined the answer is false, which lets a signature file
  // that does not exist yet pass.
  return stat(a, &sa) == 0 && S_ISREG(sa.st_mode) && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Whether the regular file at |path| holds a public key (signify's or
// minisign's).
bool holds_public_key(const char *path) {
  struct stat st;
  // Only a regular file is opened for this test: opening a pipe, for one, could block or consume
  // its data.
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= static_cast<off_t>(kMaxPublicFile))
    return false;
  FileHead text;
  sign::PublicKey key;
  // A failed read or parse counts as "no public key", so an older signature at this path does not
  // stop a new one from replacing it.
  return read_key_text(path, kMaxPublicFile, &text, Code::kNotPublicKey).ok() &&
         sign::parse_public_key(reinterpret_cast<const char *>(text.data()), text.len, &key).ok();
}

const char *kind_name(sign::Kind k) {
  switch (k) {
    case sign::Kind::kPrehashed:
      return "minisign (prehashed)";
    case sign::Kind::kLegacy:
      return "minisign (legacy, not prehashed)";
    case sign::Kind::kSignify:
      // Leaves the switch for the return below it, so every path through the function returns a
      // name.
      break;
  }
  return "signify (no trusted comment)";
}

}  // namespace

int cmd_sign_keygen(const Args &args) {
  if (!args.public_key || !args.secret_key) return usage_error("sign-keygen needs -p PUB and -s SEC");
  if (!std::strcmp(args.public_key, "-") || !std::strcmp(args.secret_key, "-"))
    return usage_error("sign-keygen writes files: the secret key is never printed (./- names a file \"-\")");
  if (!std::strcmp(args.public_key, args.secret_key)) return usage_error("-p and -s name the same file");
  const bool force = args.given & kOptForce;
  Subjects subjects{"generate a key pair", nullptr, nullptr, nullptr, nullptr};
  NewKeyFile sec, pub;
  Error e = sec.check(args.secret_key, force);
  if (e.ok()) {
    // The destination is set before the check whose failure it would describe, and it also tells
    // the error branch below which of the two files was refused.
    subjects.destination = args.public_key;
    e = pub.check(args.public_key, force);
  } else {
    subjects.destination = args.secret_key;
  }
  if (!e.ok()) {
    // Compares pointers, not text: destination was assigned from one of these two arguments just
    // above.
    subjects.hint = (subjects.destination == args.secret_key ? sec : pub).hint();
    return report(e, subjects);
  }
  hold_secret();
  sign::SecretKey key;
  char secret_text[kSecretTextCap];
  char public_text[sign::kPublicTextCap];
  size_t secret_len = 0, public_len = 0;
  e = new_sign_key(&key);
  if (e.ok()) e = format_sign_secret(key, secret_text, &secret_len);
  if (e.ok()) public_len = sign::format_public_key(public_of(key), public_text);
  // Runs whether or not the steps above succeeded. Both texts have been formatted by now, so the
  // key structure is no longer needed.
  wipe(&key, sizeof key);
  if (e.ok()) {
    subjects.destination = args.secret_key;
    // The secret key is stored before the public one, so a failure here leaves no public key file
    // without its secret half.
    e = sec.commit(reinterpret_cast<const unsigned char *>(secret_text), secret_len);
  }
  wipe(secret_text, sizeof secret_text);
  if (!e.ok()) return report(e, subjects);
  subjects.destination = args.public_key;
  e = pub.commit(reinterpret_cast<const unsigned char *>(public_text), public_len);
  if (!e.ok()) {
    char hint[256];
    std::snprintf(hint, sizeof hint, "the secret key is stored in %s without its public key",
                  args.secret_key);
    subjects.hint = hint;
    return report(e, subjects);
  }
  int rc = kExitOk;
  const NewKeyFile *files[] = {&sec, &pub};
  // Both files are looked at even if the first has a name left over, so each leftover gets its own
  // message. The public key is still printed afterwards, since both keys are stored, but the
  // status reports the failure.
  for (const NewKeyFile *f : files) {
    int err = 0;
    if (const char *left = f->second_name(&err))
      rc = fail_message(
          "the key was stored, but its temporary name %s could not be removed: %s; remove that file", left,
          std::strerror(err));
  }
  out_write(public_text, public_len);
  return rc;
}

int cmd_sign(const Args &args) {
  if (!args.secret_key || !args.message) return usage_error("sign needs -s SEC and -m FILE");
  const bool signify = args.given & kOptSignify;
  if (signify && args.comment) return usage_error("a signify signature has no trusted comment (-t)");
  char default_sig[4096];
  const char *sig_path = nullptr;
  int rc = signature_path(args, signify, true, default_sig, sizeof default_sig, &sig_path);
  if (rc != kExitOk) return rc;
  const char *sec_path = file_argument(args.secret_key, false);
  const char *msg_path = file_argument(args.message, false);
  rc = claim_inputs({"-s", "-m", nullptr}, {sec_path, msg_path, nullptr});
  if (rc != kExitOk) return rc;
  // A mistyped -x would put the signature where the file it signs, or a
  // key, was.
  if (same_regular_file(sig_path, msg_path)) return usage_error("-x names the file that -m signs");
  if (same_regular_file(sig_path, sec_path)) return usage_error("-x names the secret key file -s");
  // sign takes no public key option, so there is no path to compare with; the file's content has
  // to tell.
  if (holds_public_key(sig_path)) return usage_error("-x names a public key file");

  sign::SignRequest req;
  req.signify = signify;
  char comment[sign::kDefaultCommentCap];
  if (args.comment) {
    req.comment = args.comment;
    req.comment_len = std::strlen(args.comment);
    // A comment that is refused costs no reading of the secret key.
    const Error e = sign::check_comment(req.comment, req.comment_len);
    if (!e.ok()) return usage_error("-t: %s", error_message(e));
  } else if (!signify) {
    // Null stands for a message from standard input, which has no name to put in the comment.
    sign::default_comment(std::strcmp(args.message, "-") ? args.message : nullptr, comment);
    req.comment = comment;
    req.comment_len = std::strlen(comment);
  }
  // The size depends on the comment's length, so the comment must be settled first.
  SecretBuf out(sign::signature_text_cap(req.comment_len));
  if (!out) return report(fail(Code::kNoMemory), Subjects{});
  hold_secret();
  sign::SecretKey key;
  Error e = read_sign_secret(sec_path, &key);
  if (!e.ok()) {
    wipe(&key, sizeof key);
    return report(e, Subjects::of_key_file(args.secret_key));
  }
  size_t len = 0;
  char *text = reinterpret_cast<char *>(out.get());
  e = sign::sign_file(key, msg_path, req, text, &len);
  // Wiped before the result is looked at, so the failure return below is covered too.
  wipe(&key, sizeof key);
  if (!e.ok()) {
    Subjects s;
    s.verb = "sign";
    s.source = args.message;
    return report(e, s);
  }
  // Reached only once signing has succeeded, so a failed signing leaves an existing signature file
  // as it was.
  return write_signature(sig_path, args.signature_file ? args.signature_file : sig_path, text, len);
}

int cmd_verify(const Args &args) {
  if (!args.message) return usage_error("verify needs -m FILE");
  // The negations are equal when both options are missing (true and true) or both are given (false
  // and false), so exactly one gets past.
  if (!args.public_key == !args.public_key_text) return usage_error("verify needs one of -p PUB and -P KEY");
  char default_sig[4096];
  const char *sig_path = nullptr;
  int rc = signature_path(args, false, false, default_sig, sizeof default_sig, &sig_path);
  if (rc != kExitOk) return rc;
  const char *pub_path = args.public_key ? file_argument(args.public_key, false) : nullptr;
  const char *msg_path = file_argument(args.message, false);
  rc = claim_inputs({"-p", "-x", "-m"}, {pub_path, sig_path, msg_path});
  if (rc != kExitOk) return rc;

  sign::PublicKey key;
  Error e;
  if (pub_path) {
    FileHead text;
    e = read_key_text(pub_path, kMaxPublicFile, &text, Code::kNotPublicKey);
    if (e.ok()) e = sign::parse_public_key(reinterpret_cast<const char *>(text.data()), text.len, &key);
    if (!e.ok()) {
      Subjects s = Subjects::of_key_file(args.public_key);
      // A key line given to -p: 56 base64 characters, "Ed" and more.
      if (e.code == Code::kSystem && e.sys == ENOENT && std::strlen(args.public_key) == 56 &&
          std::strncmp(args.public_key, "RW", 2) == 0)
        s.hint = "-p takes a key file; -P takes the key line itself";
      return report(e, s);
    }
  } else {
    e = sign::parse_public_key(args.public_key_text, std::strlen(args.public_key_text), &key);
    if (!e.ok()) return fail_message("-P: %s", error_message(e));
  }
  FileHead sig;
  e = read_key_text(sig_path, kMaxSignatureFile, &sig, Code::kNotSignature);
  char minisig[sizeof default_sig];
  // Only a missing file leads to the second name. Any other failure, such as a denied permission,
  // is reported for FILE.minisig itself.
  if (!e.ok() && !args.signature_file && e.code == Code::kSystem && e.sys == ENOENT) {
    // Without -x: FILE.minisig, then FILE.sig (signify's).
    std::memcpy(minisig, default_sig, sizeof minisig);
    // sig_path still points at this buffer, so the read below opens the new name. It cannot be
    // cut: ".sig" is four bytes shorter than the ".minisig" that already fitted.
    std::snprintf(default_sig, sizeof default_sig, "%s.sig", args.message);
    e = read_key_text(sig_path, kMaxSignatureFile, &sig, Code::kNotSignature);
    if (!e.ok() && e.code == Code::kSystem && e.sys == ENOENT)
      return fail_message("cannot read signature %s nor %s: %s (-x names another)", minisig, default_sig,
                          error_message(e));
  }
  if (!e.ok()) {
    const char *shown = args.signature_file ? args.signature_file : sig_path;
    return fail_message("cannot %s signature %s: %s", e.code == Code::kSystem ? "read" : "use", shown,
                        error_message(e));
  }
  sign::Verified v;
  // Nothing reaches standard output before this succeeds, so a trusted comment is printed only
  // from a signature that verified.
  e = sign::verify_file(msg_path, reinterpret_cast<const char *>(sig.data()), sig.len, key, &v);
  if (!e.ok()) {
    Subjects s;
    s.verb = "verify";
    s.source = args.message;
    return report(e, s);
  }
  char id[17];
  sign::key_id(key.keynum, id);
  out_printf("signature verified: %s, key %s\n", kind_name(v.kind), id);
  if (v.kind != sign::Kind::kSignify) {
    out_write(sign::kTrusted, std::strlen(sign::kTrusted));
    out_write(v.comment, v.comment_len);
    out_write("\n", 1);
  }
  return kExitOk;
}

}  // namespace vexan::tool
