/*
 * Collects age identities and recipients, line by line, into fixed lists of kMaxListed entries.
 * add_file reads a bounded text and passes it to add_text, where each_line drops blank lines and
 * comments and hands each remaining line to a parser that writes into the next free entry.
 * Repeated calls append, and entries taken before a refused line stay counted.
 */
#include "keys/age_keys.h"

#include "common/wipe.h"
#include "keys/secret_file.h"

#include <cstring>

namespace vexan {
namespace age {
namespace {

// Calls |each| on every line of |text| that is neither blank nor a
// comment, its line end and surrounding blanks trimmed; false when no line
// was, or |each| refused one.
template <typename Each>
bool each_line(const char *text, size_t n, Each each) {
  bool any = false;
  for (size_t at = 0; at < n;) {
    const void *lf = std::memchr(text + at, '\n', n - at);
    const size_t end = lf ? static_cast<size_t>(static_cast<const char *>(lf) - text) : n;
    size_t a = at, b = end;
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r')) --b;
    // Without a line feed end is n, so this passes n and the loop ends.
    at = end + 1;
    if (a == b || text[a] == '#') continue;
    if (!each(text + a, b - a)) return false;
    any = true;
  }
  return any;
}

}  // namespace

Error IdentityList::add_text(const char *text, size_t n) {
  // The constructor cannot report a failed allocation, so it shows here.
  if (!buf_) return fail(Code::kNoMemory);
  auto *ids = reinterpret_cast<Identity *>(buf_.get());
  bool full = false;
  const bool ok = each_line(text, n, [&](const char *line, size_t len) {
    // Tested before parsing, so a 257th entry gives kTooManyKeys and nothing is written past the
    // last one.
    full = count_ == kMaxListed;
    return !full && parse_identity(line, len, &ids[count_]).ok() && ++count_;
  });
  return ok ? Error{} : fail(full ? Code::kTooManyKeys : Code::kBadIdentity, Subject::kKeyFile);
}

Error IdentityList::add_file(const char *path) {
  FileHead head;
  Error e = read_file_head(path, kMaxKeyText + 1, &head);
  if (!e.ok()) return e;
  // The extra byte asked for tells a text of 65536 bytes, which fits, from a longer one.
  if (head.len > kMaxKeyText) return fail(Code::kTooManyKeys, Subject::kKeyFile);
  return add_text(reinterpret_cast<const char *>(head.data()), head.len);
}

Error RecipientList::add_text(const char *text, size_t n) {
  if (!buf_) return fail(Code::kNoMemory);
  auto *rs = reinterpret_cast<Recipient *>(buf_.get());
  bool full = false;
  const bool ok = each_line(text, n, [&](const char *line, size_t len) {
    full = count_ == kMaxListed;
    // count_ moves on only after a successful parse, so a refused line's entry is never counted.
    return !full && parse_recipient(line, len, &rs[count_]).ok() && ++count_;
  });
  return ok ? Error{} : fail(full ? Code::kTooManyKeys : Code::kBadRecipient, Subject::kKeyFile);
}

Error RecipientList::add_file(const char *path) {
  FileHead head;
  Error e = read_file_head(path, kMaxKeyText + 1, &head);
  if (!e.ok()) return e;
  if (head.len > kMaxKeyText) return fail(Code::kTooManyKeys, Subject::kKeyFile);
  return add_text(reinterpret_cast<const char *>(head.data()), head.len);
}

}  // namespace age
}  // namespace vexan
