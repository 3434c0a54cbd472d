/*
 * Turns an Error into text. error_message picks the reason: a fixed string for most codes, the
 * system's text for kSystem, a formatted one for the two scrypt limit codes. error_text puts the
 * path in front when the failure is about the source or destination file itself, and copies the
 * whole into the caller's buffer. Both only read the Error, so the code that builds it must have
 * filled in sys, detail and need.
 */
#include "common/error.h"

#include "common/memory_limit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vexan {

// Call it straight after the failed call, before anything else can change errno. EIO keeps sys
// nonzero, since strerror(0) would describe a success.
Error fail_errno(Subject subject) { return Error{Code::kSystem, subject, errno ? errno : EIO}; }

namespace {

// |bytes| as "16 MiB" or "4 GiB", to the nearest.
void size_text(uint64_t bytes, char (&out)[32]) {
  // Adding half a MiB before the shift does the rounding: 268438528 bytes give 256, and anything
  // under 524288 gives 0.
  const uint64_t mib = (bytes + (uint64_t{1} << 19)) >> 20;
  // GiB starts at 4096 MiB, so 3 GiB still prints as 3072 MiB. Above that the rounding is to whole
  // GiB: 5632 MiB gives 6 GiB.
  if (mib >= 4096)
    std::snprintf(out, sizeof out, "%llu GiB", static_cast<unsigned long long>((mib + 512) >> 10));
  else
    std::snprintf(out, sizeof out, "%llu MiB", static_cast<unsigned long long>(mib));
}

// The reasons that name the work factor and its memory.
const char *work_factor_message(const Error &e) {
  // One buffer per thread, so two threads cannot mix their texts. The returned pointer outlives
  // the call, but the next work factor message on the same thread overwrites the text, so copy it
  // to keep it.
  thread_local char text[320];
  char need[32], have[32];
  size_text(e.need, need);
  if (e.code == Code::kWorkFactor) {
    std::snprintf(text, sizeof text,
                  "scrypt work factor above the limit: %d needs %s of memory; --max-work-factor %d opens it "
                  "(in Lua, open_with_passphrase's third argument)",
                  e.detail, need, e.detail);
    return text;
  }
  // Asked for only now, when the text is made: the Error carries the need but not what was
  // available.
  size_text(memory_available(), have);
  std::snprintf(text, sizeof text,
                "scrypt work factor above the limit of memory: %d needs %s, more than half of the %s this "
                "process may take; seal with a lower --work-factor (in Lua, seal_with_passphrase's third "
                "argument), or open it where more memory is free",
                e.detail, need, have);
  return text;
}

}  // namespace

const char *error_message(const Error &e) {
  switch (e.code) {
    case Code::kOk:
      return "no error";
    case Code::kSystem:
      return std::strerror(e.sys);
    case Code::kNoMemory:
      return "out of memory";
    case Code::kNotRegular:
      return "not a regular file";
    case Code::kTooLarge:
      return "too large (2 GiB or more)";
    case Code::kShortHeader:
      return "shorter than the 128-byte header";
    case Code::kBadMagic:
      return "wrong magic number (not a container)";
    case Code::kLengthPastBody:
      return "original length larger than the body";
    case Code::kGrew:
      return "longer than its size said (growing while read, or a /proc file)";
    case Code::kEndedEarly:
      return "ended before its size said (shrinking while read, or a /sys file)";
    case Code::kKeyRefused:
      return "key refused";
    case Code::kTooLongForKey:
      return "too long for the key (at most k - 11 bytes)";
    case Code::kShortCiphertext:
      return "ciphertext shorter than the key";
    case Code::kBadPadding:
      return "wrong key or damaged ciphertext";
    case Code::kCipherFailed:
      return "the cipher failed";
    case Code::kWroteNothing:
      return "write accepted nothing";
    case Code::kDestinationChanged:
      return "replaced by another file while it was written";
    case Code::kNeedsSeek:
      return "its length is known only at its end, and the destination cannot seek";
    case Code::kNotSealed:
      return "not sealed (neither the sealed bytes nor their hex text)";
    case Code::kUnsupported:
      return "a sealed format this version does not know";
    case Code::kWrongKey:
      return "wrong key";
    case Code::kWrongPassphrase:
      return "wrong passphrase";
    case Code::kForged:
      return "damaged or forged";
    case Code::kCutShort:
      return "cut short";
    case Code::kSameFile:
      return "the destination is the source";
    case Code::kNoIdentity:
      return "no identity matched";
    case Code::kMalformed:
      return "malformed age header or armor";
    case Code::kBadRecipient:
      return "not an age recipient (age1...)";
    case Code::kBadIdentity:
      return "not an age identity (AGE-SECRET-KEY-1...)";
    case Code::kWorkFactor:
      // With a zero detail there is no factor to print, so the fixed text below serves.
      if (e.detail) return work_factor_message(e);
      return "scrypt work factor above the limit";
    case Code::kScryptMemory:
      return work_factor_message(e);
    case Code::kTooManyKeys:
      return "more than 256 keys, or a file of them over 64 KiB";
    case Code::kSealedFile:
      return "a sealed file, not a container: open it with vexan open (vexan.box.open_file in Lua)";
    case Code::kContainerFile:
      return "a legacy container, not sealed: decrypt it with vexan decrypt-file (vexan.aes_dec_file in Lua)";
    case Code::kNeedsPassphrase:
      return "sealed under a passphrase, not a key: vexan open --passphrase or --passphrase-file opens it";
    case Code::kNeedsKey:
      return "sealed under a key, not a passphrase: give --key, --key-hex or --key-file";
    case Code::kZeroInPath:
      return "a zero byte in the path";
    case Code::kSharedSticky:
      return "permission denied: another user's file in a sticky directory others may write";
    case Code::kNotSignature:
      return "not a signature";
    case Code::kOtherKey:
      return "signature by another key";
    case Code::kFileChanged:
      return "the file was changed";
    case Code::kCommentChanged:
      return "trusted comment was changed";
    case Code::kNotPublicKey:
      return "not a public key";
    case Code::kNotSecretKey:
      return "not a signing secret key, or a damaged one";
    case Code::kEncryptedSecretKey:
      return "an encrypted secret key: make an unencrypted one (vexan sign-keygen, signify -G -n or "
             "minisign -G -W)";
    case Code::kNoBlake2b256:
      return "a minisign secret key with a BLAKE2b-256 checksum, which this libcrypto cannot compute "
             "(OpenSSL 3.2 or later can)";
    case Code::kBadComment:
      return "a trusted comment must be one line of at most 8192 bytes";
    case Code::kSmallOrder:
      return "a key or signature point of small order, which would verify any message";
  }
  // Reached only by a value with no case above. The switch has no default, so a compiler that
  // checks enum switches can point out a code added without its message.
  return "unknown error";
}

namespace {

// Appends |s| to the |n| bytes of text at |out|, keeping what fits before
// the terminator of a buffer of |cap| bytes; returns the new whole length.
size_t append(char *out, size_t cap, size_t n, const char *s) {
  // n goes on counting once the buffer is full, which is how the whole length gets back to the
  // caller. The test is n + 1 < cap rather than n < cap - 1, because with cap 0 the subtraction
  // would wrap to a huge limit.
  for (; *s; ++s, ++n)
    if (n + 1 < cap) out[n] = *s;
  return n;
}

}  // namespace

size_t error_text(const Error &e, const char *src, const char *dst, char *out, size_t cap) {
  size_t n = 0;
  // Both tests matter: kBadMagic about the source gets no prefix, and neither does kSystem about
  // the key file.
  if (is_file_failure(e.code) && (e.subject == Subject::kSource || e.subject == Subject::kDestination)) {
    const bool source = e.subject == Subject::kSource;
    const char *path = source ? src : dst;
    n = append(out, cap, n, source ? "source" : "destination");
    if (path) n = append(out, cap, append(out, cap, n, " "), path);
    n = append(out, cap, n, ": ");
  }
  n = append(out, cap, n, error_message(e));
  // Text that fits ends at n, cut text at the last byte. With cap 8 and a null src, kNotRegular
  // about the source leaves "source:" in the buffer and returns 26.
  if (cap) out[n < cap ? n : cap - 1] = '\0';
  return n;
}

}  // namespace vexan
