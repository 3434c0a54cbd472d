// age identities and recipients as their files hold them: one per line,
// "#" comments and blank lines ignored (an identity file as age-keygen
// writes it; a recipients file). Identity files are read as key files are.
#pragma once

#include "age/age.h"
#include "common/error.h"
#include "common/owners.h"

#include <cstddef>

namespace vexan {
namespace age {

// Identity files, and the list of recipients, are at most this long.
constexpr size_t kMaxKeyText = 64 * 1024;
constexpr size_t kMaxListed = 256;

// Identities gathered from several texts or files, wiped when it goes.
class IdentityList {
 public:
  IdentityList() : buf_(kMaxListed * sizeof(Identity)) {}
  const Identity *get() const { return reinterpret_cast<const Identity *>(buf_.get()); }
  size_t count() const { return count_; }
  // add_text adds the identities of the |n| bytes at |text|: one identity,
  // or an identity file's text. kBadIdentity for any other line, or none.
  Error add_text(const char *text, size_t n);
  // add_file adds those of the identity file at |path|.
  Error add_file(const char *path);

 private:
  SecretBuf buf_;
  size_t count_ = 0;
};

class RecipientList {
 public:
  RecipientList() : buf_(kMaxListed * sizeof(Recipient)) {}
  const Recipient *get() const { return reinterpret_cast<const Recipient *>(buf_.get()); }
  size_t count() const { return count_; }
  // add_text adds the recipients of the |n| bytes at |text|: one
  // recipient, or a recipients file's text. kBadRecipient for any other
  // line, or none.
  Error add_text(const char *text, size_t n);
  Error add_file(const char *path);

 private:
  SecretBuf buf_;
  size_t count_ = 0;
};

}  // namespace age
}  // namespace vexan
