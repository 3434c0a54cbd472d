// Ed25519 signatures in the two text formats a device meets: signify's
// (two lines: an untrusted comment, then base64 of "Ed" || key number ||
// signature over the whole message) and minisign's (four lines: the same
// with the algorithm "ED", a signature over the message's BLAKE2b-512, or
// "Ed", over the message itself; then a trusted comment and base64 of the
// global signature over the signature || the comment's text). Public keys
// share one layout: "Ed" || key number || public key.
//
// Decoding is strict: canonical padded base64, exact lengths, LF line ends,
// nothing after the last line. The key number is matched before any
// signature is checked.
#pragma once

#include "common/error.h"
#include "sign/ed25519.h"

#include <cstddef>

namespace vexan {
namespace sign {

constexpr size_t kKeyNumLen = 8;
constexpr size_t kMaxComment = 8192;
constexpr char kUntrusted[] = "untrusted comment: ";
constexpr char kTrusted[] = "trusted comment: ";

struct PublicKey {
  unsigned char keynum[kKeyNumLen];
  unsigned char pub[kPublicLen];
};

// A secret key as read from either tool's file; its holder wipes it.
struct SecretKey {
  unsigned char keynum[kKeyNumLen];
  unsigned char seed[kSeedLen];
  unsigned char pub[kPublicLen];
};

enum class Kind : unsigned char { kSignify, kPrehashed, kLegacy };

// What a good signature said: its format and, for minisign's, the trusted
// comment (pointing into the signature text).
struct Verified {
  Kind kind = Kind::kSignify;
  const char *comment = nullptr;
  size_t comment_len = 0;
};

// next_line splits off the line at |*text| (|*len| bytes left): stores its
// start and length (without the LF), and advances past it. A last line
// need not end in LF. False when nothing is left.
bool next_line(const char **text, size_t *len, const char **line, size_t *line_len);

// parse_public_key reads a public key file's text (an untrusted comment
// line, then the key's base64 line) or the base64 line alone (-P).
Error parse_public_key(const char *text, size_t len, PublicKey *key);

// format_public_key writes the public key file of |key| to |out| (cap of
// kPublicTextCap) and returns its length.
constexpr size_t kPublicTextCap = 128;
size_t format_public_key(const PublicKey &key, char *out);

// key_id writes the key number as minisign shows it: read as a
// little-endian number, 16 upper-case hex digits and a zero.
void key_id(const unsigned char *keynum, char (&out)[17]);

// check_comment refuses a trusted comment longer than kMaxComment or
// holding a CR, LF or zero byte.
Error check_comment(const char *comment, size_t len);

// default_comment writes minisign's kind of trusted comment, the time and,
// when |file| is not null, its last path component, to |out|.
constexpr size_t kDefaultCommentCap = 512;
void default_comment(const char *file, char (&out)[kDefaultCommentCap]);

// The longest signature text for a trusted comment of |comment_len| bytes.
constexpr size_t signature_text_cap(size_t comment_len) { return 320 + comment_len; }

// sign_message signs the |n| bytes at |msg| with |key|: a minisign
// prehashed signature with |comment| (checked with check_comment), or with
// |signify| a signify one (comment unused). Writes the text to |out|, of
// signature_text_cap(comment_len) bytes, and its length to |*out_len|.
struct SignRequest {
  bool signify = false;
  const char *comment = nullptr;
  size_t comment_len = 0;
};
Error sign_message(const SecretKey &key, const unsigned char *msg, size_t n, const SignRequest &req,
                   char *out, size_t *out_len);

// sign_file does the same for the file (or pipe) at |path|: prehashed in
// bounded memory, signify's over the whole file read into memory.
Error sign_file(const SecretKey &key, const char *path, const SignRequest &req, char *out, size_t *out_len);

// verify_message checks the signature text |sig| (either format) over the
// |n| bytes at |msg| with |key|. Fails with kNotSignature, kOtherKey,
// kFileChanged or kCommentChanged.
Error verify_message(const unsigned char *msg, size_t n, const char *sig, size_t sig_len,
                     const PublicKey &key, Verified *out);

// verify_file does the same for the file (or pipe) at |path|: a prehashed
// signature in bounded memory, the others over the file read whole.
Error verify_file(const char *path, const char *sig, size_t sig_len, const PublicKey &key, Verified *out);

}  // namespace sign
}  // namespace vexan
