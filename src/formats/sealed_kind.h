// What a sealed source is, told from its first bytes: the format and whom
// it was sealed for. A face asks it when a reader refused a source with a
// reason that blames the key, to say what the source is and what opens it.
#pragma once

#include "common/error.h"

#include <cstddef>

namespace vexan {

enum class SealedKind {
  kNone,              // none of the formats below
  kSealedKey,         // vexan's sealed format (bytes or hex text) under a key
  kSealedPassphrase,  // the same under a passphrase
  kAgeIdentities,     // age (binary or armor) for recipients
  kAgePassphrase,     // age sealed to a passphrase
  kAgeArmor,          // age in ASCII armor, too short to tell whom for
  kContainer,         // the legacy container
};

// blames_key says whether a reader's refusal |c| blames the key (or says
// the input is not sealed), where the source may be another format's.
inline bool blames_key(Code c) {
  return c == Code::kWrongKey || c == Code::kNoIdentity || c == Code::kNotSealed ||
         c == Code::kWrongPassphrase;
}

// sealed_kind returns the kind that |head| (a source's first |n| bytes)
// shows; armor shows whom it is for only with its first line of body,
// else it is kAgeArmor.
SealedKind sealed_kind(const unsigned char *head, size_t n);

// sealed_kind_of_file returns the kind of the regular file at |path|, from
// its first bytes; kNone for anything else (a pipe's bytes are its
// reader's) or a file that cannot be read.
SealedKind sealed_kind_of_file(const char *path);

}  // namespace vexan
