/*
 * Writes and checks the signature texts, and reads and writes the public key text. Signing reduces
 * the input to the bytes to be signed, either a BLAKE2b-512 digest or the message itself, and
 * compose turns them into text. Verifying runs the other way: parse_for decodes the text and
 * matches the key number, the kind found there decides whether the input is hashed or taken whole,
 * and check does the signature work. The message and file entry points differ only in how they get
 * those bytes. Nothing is kept between calls, and a verified comment points into the caller's
 * signature text, which must outlive it.
 */
#include "sign/signature.h"

#include "cipher/base64.h"
#include "common/owners.h"
#include "common/text.h"
#include "common/wipe.h"
#include "io/fileio.h"
#include "io/whole_file.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace vexan {
namespace sign {
namespace {

constexpr size_t kBlobLen = 2 + kKeyNumLen + kSigLen;  // algorithm, key number, signature
constexpr size_t kPublicBlobLen = 2 + kKeyNumLen + kPublicLen;
constexpr char kOurs[] = "untrusted comment: signature from vexan secret key\n";
constexpr size_t kReadPiece = 2 * kTransferUnit;

bool starts_with(const char *p, size_t n, const char *prefix) {
  const size_t k = std::strlen(prefix);
  return n >= k && std::memcmp(p, prefix, k) == 0;
}

// The lines of a signature text, decoded.
struct Parsed {
  Kind kind;
  unsigned char keynum[kKeyNumLen];
  unsigned char sig[kSigLen];
  // Points into the text that was parsed, with no terminating zero, so it is only usable together
  // with comment_len.
  const char *comment;
  size_t comment_len;
  // Filled only for the four-line kinds; for kSignify it stays uninitialised and must not be read.
  unsigned char global[kSigLen];
};

Error parse_signature(const char *text, size_t len, Parsed *p) {
  const Error bad = fail(Code::kNotSignature, Subject::kSource);
  const char *line = nullptr;
  size_t n = 0;
  unsigned char blob[kBlobLen];
  // Only the prefix of this line is checked, since no signature covers the rest of it.
  if (!next_line(&text, &len, &line, &n) || !starts_with(line, n, kUntrusted)) return bad;
  if (!next_line(&text, &len, &line, &n) || !decode_padded(line, n, blob, sizeof blob)) return bad;
  std::memcpy(p->keynum, blob + 2, kKeyNumLen);
  std::memcpy(p->sig, blob + 2 + kKeyNumLen, kSigLen);
  p->comment = nullptr;
  p->comment_len = 0;
  // The number of lines picks the format, because "Ed" alone is ambiguous: with two lines it means
  // kSignify, with four kLegacy. "ED" is accepted only with four.
  if (!next_line(&text, &len, &line, &n)) {
    // Two lines: signify's, over the message itself.
    if (blob[0] != 'E' || blob[1] != 'd') return bad;
    p->kind = Kind::kSignify;
    return Error{};
  }
  if (blob[0] != 'E' || (blob[1] != 'D' && blob[1] != 'd')) return bad;
  p->kind = blob[1] == 'D' ? Kind::kPrehashed : Kind::kLegacy;
  if (!starts_with(line, n, kTrusted)) return bad;
  p->comment = line + std::strlen(kTrusted);
  p->comment_len = n - std::strlen(kTrusted);
  // Besides refusing a CR or zero byte, this bounds the length to kMaxComment, which keeps the
  // allocation in check small.
  if (!check_comment(p->comment, p->comment_len).ok()) return bad;
  if (!next_line(&text, &len, &line, &n) || !decode_padded(line, n, p->global, kSigLen)) return bad;
  // Even an empty extra line is refused: one LF after the last line ends it, a second LF makes
  // next_line return a fifth line.
  if (next_line(&text, &len, &line, &n)) return bad;
  return Error{};
}

// Writes BLAKE2b-512 of the file at |path| to |digest|, reading it in
// pieces to its end: no size limit, whatever stat says.
Error hash_file(const char *path, unsigned char *digest) {
  int fd = -1;
  Error e = open_read(path, &fd, Subject::kSource);
  if (!e.ok()) return e;
  HeapPtr<unsigned char> buf(static_cast<unsigned char *>(std::malloc(kReadPiece)));
  Prehash hash;
  if (!buf || !hash.ok()) e = fail(Code::kNoMemory);
  // A short piece marks the end of the input. A file of exactly kReadPiece bytes takes two passes:
  // the first is full, the second gets 0 bytes, adds nothing to the hash and stops the loop.
  for (size_t got = kReadPiece; e.ok() && got == kReadPiece;) {
    e = read_full(fd, buf.get(), kReadPiece, &got, Subject::kSource);
    if (e.ok()) hash.update(buf.get(), got);
  }
  ::close(fd);
  // Finishing only after an error-free read keeps the digest of a partly read file from being
  // signed or accepted.
  if (e.ok()) e = hash.finish(digest);
  return e;
}

// What a signature covers: the message itself, or its digest.
struct Signed {
  const unsigned char *bytes;
  size_t len;
};

// The caller must have checked the comment already: it is copied as it is, and an LF inside it
// would add a line to the text. The buffer must hold signature_text_cap(comment_len) bytes.
Error compose(const SecretKey &key, Signed what, const SignRequest &req, char *out, size_t *out_len) {
  unsigned char blob[kBlobLen] = {'E', static_cast<unsigned char>(req.signify ? 'd' : 'D')};
  std::memcpy(blob + 2, key.keynum, kKeyNumLen);
  Error e = ed25519_sign(key.seed, what.bytes, what.len, blob + 2 + kKeyNumLen);
  if (!e.ok()) return e;
  // The lengths add up within the cap: 51 for the first line, 100 + 1 for the base64 of the
  // 74-byte blob, 17 + comment_len + 1 for the comment line, 88 + 1 for the global signature and 1
  // for the zero, so 260 + comment_len against 320 + comment_len.
  size_t at = std::strlen(kOurs);
  std::memcpy(out, kOurs, at);
  at += base64_encode(blob, sizeof blob, out + at, true);
  out[at++] = '\n';
  if (!req.signify) {
    // The second signature covers the first one followed by the comment, which ties the comment to
    // this signature: it can be neither edited nor moved to another.
    HeapPtr<unsigned char> body(static_cast<unsigned char *>(std::malloc(kSigLen + req.comment_len)));
    if (!body) return fail(Code::kNoMemory);
    std::memcpy(body.get(), blob + 2 + kKeyNumLen, kSigLen);
    if (req.comment_len) std::memcpy(body.get() + kSigLen, req.comment, req.comment_len);
    unsigned char global[kSigLen];
    e = ed25519_sign(key.seed, body.get(), kSigLen + req.comment_len, global);
    if (!e.ok()) return e;
    std::memcpy(out + at, kTrusted, std::strlen(kTrusted));
    at += std::strlen(kTrusted);
    if (req.comment_len) std::memcpy(out + at, req.comment, req.comment_len);
    at += req.comment_len;
    out[at++] = '\n';
    at += base64_encode(global, sizeof global, out + at, true);
    out[at++] = '\n';
  }
  // The zero is not counted in the returned length.
  out[at] = '\0';
  *out_len = at;
  return Error{};
}

// Checks what the parsed signature says of |what| (the message, or its
// digest for a prehashed one).
Error check(const Parsed &p, Signed what, const PublicKey &key, Verified *out) {
  // The first 32 bytes of a signature are its point R, so p.sig and p.global can be passed as
  // points. This comes before verification because a signature with such a point could pass it for
  // any message.
  if (ed25519_small_order(key.pub) || ed25519_small_order(p.sig) ||
      (p.kind != Kind::kSignify && ed25519_small_order(p.global)))
    return fail(Code::kSmallOrder, Subject::kSource);
  if (!ed25519_verify(key.pub, what.bytes, what.len, p.sig).ok())
    return fail(Code::kFileChanged, Subject::kSource);
  // The message's signature is checked first, so kCommentChanged means that the message itself was
  // good.
  if (p.kind != Kind::kSignify) {
    HeapPtr<unsigned char> body(static_cast<unsigned char *>(std::malloc(kSigLen + p.comment_len)));
    if (!body) return fail(Code::kNoMemory);
    std::memcpy(body.get(), p.sig, kSigLen);
    if (p.comment_len) std::memcpy(body.get() + kSigLen, p.comment, p.comment_len);
    if (!ed25519_verify(key.pub, body.get(), kSigLen + p.comment_len, p.global).ok())
      return fail(Code::kCommentChanged, Subject::kSource);
  }
  // The result is written only once everything has passed; on failure the caller's Verified is
  // left as it was.
  out->kind = p.kind;
  out->comment = p.comment;
  out->comment_len = p.comment_len;
  return Error{};
}

Error parse_for(const char *sig, size_t sig_len, const PublicKey &key, Parsed *p) {
  const Error e = parse_signature(sig, sig_len, p);
  if (!e.ok()) return e;
  // Telling a different key apart here gives kOtherKey, where the signature check would only
  // report a changed file.
  if (CRYPTO_memcmp(p->keynum, key.keynum, kKeyNumLen) != 0) return fail(Code::kOtherKey, Subject::kSource);
  return Error{};
}

}  // namespace

bool next_line(const char **text, size_t *len, const char **line, size_t *line_len) {
  if (*len == 0) return false;
  const char *nl = static_cast<const char *>(std::memchr(*text, '\n', *len));
  const size_t n = nl ? static_cast<size_t>(nl - *text) : *len;
  *line = *text;
  *line_len = n;
  // The LF is consumed but not counted in the line. For "ab\ncd" the first call gives "ab" and
  // uses 3 bytes, the second gives "cd" and uses 2, the third returns false.
  const size_t used = nl ? n + 1 : n;
  *text += used;
  *len -= used;
  return true;
}

Error parse_public_key(const char *text, size_t len, PublicKey *key) {
  const Error bad = fail(Code::kNotPublicKey, Subject::kKeyFile);
  const char *line = nullptr;
  size_t n = 0;
  if (!next_line(&text, &len, &line, &n)) return bad;
  // The comment line is optional, but once present it must be followed by the key line.
  if (starts_with(line, n, kUntrusted) && !next_line(&text, &len, &line, &n)) return bad;
  unsigned char blob[kPublicBlobLen];
  if (!decode_padded(line, n, blob, sizeof blob) || blob[0] != 'E' || blob[1] != 'd') return bad;
  if (next_line(&text, &len, &line, &n)) return bad;
  // Refused before anything is copied, so a failed parse leaves the caller's key untouched.
  if (ed25519_small_order(blob + 2 + kKeyNumLen)) return fail(Code::kSmallOrder, Subject::kKeyFile);
  std::memcpy(key->keynum, blob + 2, kKeyNumLen);
  std::memcpy(key->pub, blob + 2 + kKeyNumLen, kPublicLen);
  return Error{};
}

size_t format_public_key(const PublicKey &key, char *out) {
  unsigned char blob[kPublicBlobLen] = {'E', 'd'};
  std::memcpy(blob + 2, key.keynum, kKeyNumLen);
  std::memcpy(blob + 2 + kKeyNumLen, key.pub, kPublicLen);
  char id[17];
  key_id(key.keynum, id);
  // The text fits kPublicTextCap: 53 bytes for this line, 56 for the base64 of the 42-byte blob,
  // an LF and a zero make 111 of 128.
  int at = std::snprintf(out, kPublicTextCap, "%svexan public key %s\n", kUntrusted, id);
  at += static_cast<int>(base64_encode(blob, sizeof blob, out + at, true));
  out[at++] = '\n';
  out[at] = '\0';
  return static_cast<size_t>(at);
}

void key_id(const unsigned char *keynum, char (&out)[17]) {
  for (size_t i = 0; i < kKeyNumLen; ++i) {
    // Bytes are taken from the last to the first: 01 02 03 04 05 06 07 08 is shown as
    // 0807060504030201.
    const unsigned char b = keynum[kKeyNumLen - 1 - i];
    out[2 * i] = hex_digit(b >> 4, true);
    out[2 * i + 1] = hex_digit(b, true);
  }
  out[16] = '\0';
}

Error check_comment(const char *comment, size_t len) {
  if (len > kMaxComment) return fail(Code::kBadComment);
  for (size_t i = 0; i < len; ++i)
    if (comment[i] == '\n' || comment[i] == '\r' || comment[i] == '\0') return fail(Code::kBadComment);
  return Error{};
}

void default_comment(const char *file, char (&out)[kDefaultCommentCap]) {
  const long long now = static_cast<long long>(std::time(nullptr));
  if (!file) {
    std::snprintf(out, sizeof out, "timestamp:%lld", now);
    return;
  }
  const char *base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  // A name that would break the comment's line is left out.
  if (!check_comment(base, std::strlen(base)).ok()) base = "";
  // Cutting the name at 400 bytes keeps the fields after it from being truncated by the 512-byte
  // buffer.
  std::snprintf(out, sizeof out, "timestamp:%lld\tfile:%.400s\thashed", now, base);
}

Error sign_message(const SecretKey &key, const unsigned char *msg, size_t n, const SignRequest &req,
                   char *out, size_t *out_len) {
  if (!req.signify) {
    Error e = check_comment(req.comment, req.comment_len);
    if (!e.ok()) return e;
    Prehash hash;
    unsigned char digest[kPrehashLen];
    // A failure in the hash set-up or in update is remembered and comes out of finish, so neither
    // needs its own check.
    hash.update(msg, n);
    e = hash.finish(digest);
    if (!e.ok()) return e;
    return compose(key, Signed{digest, sizeof digest}, req, out, out_len);
  }
  return compose(key, Signed{msg, n}, req, out, out_len);
}

Error sign_file(const SecretKey &key, const char *path, const SignRequest &req, char *out, size_t *out_len) {
  if (!req.signify) {
    // The comment is checked before the file is opened, so a bad one fails without hashing a large
    // input.
    Error e = check_comment(req.comment, req.comment_len);
    unsigned char digest[kPrehashLen];
    if (e.ok()) e = hash_file(path, digest);
    return e.ok() ? compose(key, Signed{digest, sizeof digest}, req, out, out_len) : e;
  }
  Whole whole;
  // Ed25519 takes the message in one call, so the whole file has to be in memory, up to
  // kMaxFileLen; the prehashed path has no such limit.
  const Error e = read_whole(path, kMaxFileLen, WholeEnd::kAtEndChecked, &whole, Subject::kSource);
  return e.ok() ? compose(key, Signed{whole.data(), whole.len}, req, out, out_len) : e;
}

Error verify_message(const unsigned char *msg, size_t n, const char *sig, size_t sig_len,
                     const PublicKey &key, Verified *out) {
  Parsed p;
  Error e = parse_for(sig, sig_len, key, &p);
  if (!e.ok()) return e;
  // kSignify and kLegacy both sign the message bytes directly; only kPrehashed needs the digest.
  if (p.kind != Kind::kPrehashed) return check(p, Signed{msg, n}, key, out);
  Prehash hash;
  unsigned char digest[kPrehashLen];
  hash.update(msg, n);
  e = hash.finish(digest);
  if (!e.ok()) return e;
  return check(p, Signed{digest, sizeof digest}, key, out);
}

Error verify_file(const char *path, const char *sig, size_t sig_len, const PublicKey &key, Verified *out) {
  Parsed p;
  // The text and key number are settled before the file is opened, so a malformed signature or
  // another key costs no read.
  Error e = parse_for(sig, sig_len, key, &p);
  if (!e.ok()) return e;
  if (p.kind == Kind::kPrehashed) {
    unsigned char digest[kPrehashLen];
    e = hash_file(path, digest);
    return e.ok() ? check(p, Signed{digest, sizeof digest}, key, out) : e;
  }
  Whole whole;
  e = read_whole(path, kMaxFileLen, WholeEnd::kAtEndChecked, &whole, Subject::kSource);
  return e.ok() ? check(p, Signed{whole.data(), whole.len}, key, out) : e;
}

}  // namespace sign
}  // namespace vexan
