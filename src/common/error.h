// Why a core call failed: a code with a fixed message, what it concerned (the
// key file, the source, the destination) and the errno the system gave, if
// any. Each face shows it its own way: the Lua functions return nothing, the
// exports -1, the tool prints it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexan {

enum class Code : unsigned char {
  kOk,
  kSystem,              // a system call failed; see Error::sys
  kNoMemory,            // an allocation failed
  kNotRegular,          // not a regular file where one is needed
  kTooLarge,            // 2 GiB or more
  kShortHeader,         // a container shorter than its 128-byte header
  kBadMagic,            // a container whose magic number is wrong
  kLengthPastBody,      // an original length larger than the body holds
  kGrew,                // a regular source longer than its size said (growing, or a /proc file)
  kEndedEarly,          // a regular source that ended before its size (shrinking, or a /sys file)
  kKeyRefused,          // OpenSSL refused the key
  kTooLongForKey,       // an RSA plaintext longer than k - 11 bytes
  kShortCiphertext,     // an RSA ciphertext of fewer than k bytes
  kBadPadding,          // an RSA ciphertext that does not decrypt to valid padding
  kCipherFailed,        // OpenSSL failed to set up or run the cipher
  kWroteNothing,        // a write that accepted no byte, with no errno
  kDestinationChanged,  // the destination's name was given to another file while it was written
  kNeedsSeek,           // a container whose length is known only at the end, to a pipe or device
  kNotSealed,           // not the sealed format (no magic, not hex)
  kUnsupported,         // a sealed format version or key kind this build does not know
  kWrongKey,            // a sealed header whose MAC fails: another key or context
  kWrongPassphrase,     // an age passphrase's stanza that does not open
  kForged,              // a sealed segment that does not authenticate
  kCutShort,            // sealed data that ends before its last segment
  kSameFile,            // a destination written in place that is the source itself
  kNoIdentity,          // an age file for none of the identities (or not for the passphrase)
  kMalformed,           // an age header or armor that the format refuses
  kBadRecipient,        // not an age recipient ("age1...")
  kBadIdentity,         // not an age identity ("AGE-SECRET-KEY-1...")
  kWorkFactor,          // an scrypt work factor above the limit (Error::detail, need)
  kScryptMemory,        // an scrypt work factor needing more memory than the process may take
  kTooManyKeys,         // an identity or recipients file over 64 KiB, or more than 256 keys
  kSealedFile,          // a sealed message given where a legacy container is read
  kContainerFile,       // a legacy container given where a sealed message is read
  kNeedsPassphrase,     // sealed under a passphrase, opened with a key
  kNeedsKey,            // sealed under a key, opened with a passphrase
  kZeroInPath,          // a path argument holding a zero byte, which no file name can
  kSharedSticky,        // another user's file or FIFO in a sticky directory others may write (sys: EACCES)
  kNotSignature,        // not a signify or minisign signature text
  kOtherKey,            // a signature whose key number is not the public key's
  kFileChanged,         // a signature that does not verify over the file
  kCommentChanged,      // a trusted comment whose global signature does not verify
  kNotPublicKey,        // not a signify or minisign public key
  kNotSecretKey,        // not a signify or minisign secret key, or one that is damaged
  kEncryptedSecretKey,  // a passphrase-protected signify or minisign secret key
  kNoBlake2b256,        // a minisign secret key checksum this libcrypto cannot compute
  kBadComment,          // a trusted comment that is not one line of at most 8192 bytes
  kSmallOrder,          // a public key or signature point of small order, which would verify anything
};

// What the failure concerned.
enum class Subject : unsigned char { kNone, kKeyFile, kSource, kDestination };

struct Error {
  Code code = Code::kOk;
  Subject subject = Subject::kNone;
  int sys = 0;  // errno when code is kSystem
  // kWorkFactor, kScryptMemory: the work factor, and the bytes it needs.
  int detail = 0;
  uint64_t need = 0;

  bool ok() const { return code == Code::kOk; }
};

inline Error fail(Code code, Subject subject = Subject::kNone, int sys = 0) {
  return Error{code, subject, sys};
}

// is_file_failure says whether |c| is about the file itself (it could not
// be opened, read or written, was not of the kind needed, was the source
// itself, changed size while read, was another user's in a shared sticky
// directory, or its path held a zero byte) rather than about what it held: the
// failures whose messages name the file they concern.
inline bool is_file_failure(Code c) {
  return c == Code::kSystem || c == Code::kNotRegular || c == Code::kTooLarge || c == Code::kGrew ||
         c == Code::kEndedEarly || c == Code::kSameFile || c == Code::kSharedSticky || c == Code::kZeroInPath;
}

// fail_errno records the errno of the system call that just failed (EIO when
// it left none).
Error fail_errno(Subject subject);

// error_message returns the reason as text: strerror(sys) for kSystem, the
// code's fixed message otherwise. Never null.
const char *error_message(const Error &e);

// error_text writes the reason of |e| as the Lua functions and the exports
// give it to |out| (|cap| bytes, cut to fit, terminated when |cap| is not 0)
// and returns its whole length, as snprintf does: error_message's text,
// after "source PATH: " or "destination PATH: " for a file failure about
// the source or the destination (after "source: " or "destination: " when
// that path, |src| or |dst|, is null).
size_t error_text(const Error &e, const char *src, const char *dst, char *out, size_t cap);

}  // namespace vexan
