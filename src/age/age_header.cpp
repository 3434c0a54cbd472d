// The age header: its text, parsed as strictly as the format asks, and
// written with its MAC.
#include "age/age_format.h"
#include "cipher/hkdf.h"
#include "cipher/hmac.h"
#include "common/owners.h"
#include "common/wipe.h"

#include <cstring>

namespace vexan {
namespace age {
namespace {

constexpr char kVersionLine[] = "age-encryption.org/v1\n";
constexpr char kIntro[] = "age-encryption.org/";
constexpr size_t kBodyColumns = 64;

// The line at |at| in the |n| bytes of |text|: its length without the LF,
// or false when no LF ends it within them.
bool line_at(const unsigned char *text, size_t n, size_t at, size_t *len) {
  const void *lf = std::memchr(text + at, '\n', n - at);
  if (!lf) return false;
  *len = static_cast<size_t>(static_cast<const unsigned char *>(lf) - (text + at));
  return true;
}

bool printable(unsigned char c) { return c >= 33 && c <= 126; }

// Splits |line| at single spaces into |args|: every argument one or more
// printable characters.
bool split_args(const char *line, size_t len, Stanza *s) {
  s->argc = 0;
  size_t start = 0;
  for (size_t i = 0; i <= len; ++i) {
    if (i < len && line[i] != ' ') {
      if (!printable(static_cast<unsigned char>(line[i]))) return false;
      continue;
    }
    if (i == start) return false;
    if (s->argc < kMaxArgs) {
      s->args[s->argc] = line + start;
      s->arg_len[s->argc] = i - start;
    }
    ++s->argc;
    start = i + 1;
  }
  return true;
}

}  // namespace

Parsed parse_header(const unsigned char *text, size_t n, Header *h, Stanza *stanzas, unsigned char *bodies) {
  h->stanzas = stanzas;
  h->count = 0;
  const size_t version_len = sizeof kVersionLine - 1;
  const size_t intro_len = sizeof kIntro - 1;
  // A prefix of the intro is not yet anything.
  if (std::memcmp(text, kIntro, n < intro_len ? n : intro_len) != 0) return Parsed::kBad;
  if (n < version_len) return Parsed::kMore;
  // The version itself, with anything but its LF after it, is no version.
  if (std::memcmp(text, kVersionLine, version_len - 1) == 0 && text[version_len - 1] != '\n')
    return Parsed::kBad;
  if (std::memcmp(text, kVersionLine, version_len) != 0) return Parsed::kVersion;
  size_t at = version_len, len = 0, used = 0;
  for (;;) {
    if (!line_at(text, n, at, &len)) return Parsed::kMore;
    const char *line = reinterpret_cast<const char *>(text + at);
    if (len >= 3 && std::memcmp(line, "---", 3) == 0) {
      // "--- " and the MAC: 43 characters of base64 for 32 bytes.
      size_t mac_len = 0;
      if (h->count == 0 || len != 4 + base64_len(32) || line[3] != ' ' ||
          !base64_decode(line + 4, len - 4, h->mac, &mac_len) || mac_len != 32)
        return Parsed::kBad;
      h->mac_covered = at + 3;
      h->length = at + len + 1;
      return Parsed::kDone;
    }
    if (len < 3 || std::memcmp(line, "-> ", 3) != 0 || h->count == kMaxStanzas) return Parsed::kBad;
    Stanza *s = &stanzas[h->count];
    if (!split_args(line + 3, len - 3, s)) return Parsed::kBad;
    at += len + 1;
    // The body: lines of 64 columns, ended by a shorter one (maybe empty).
    s->body = bodies + used;
    s->body_len = 0;
    for (;;) {
      if (!line_at(text, n, at, &len)) return Parsed::kMore;
      if (len > kBodyColumns || used + 48 > kMaxHeader) return Parsed::kBad;
      size_t got = 0;
      if (!base64_decode(reinterpret_cast<const char *>(text + at), len, bodies + used, &got))
        return Parsed::kBad;
      used += got;
      s->body_len += got;
      at += len + 1;
      if (len < kBodyColumns) break;
    }
    ++h->count;
  }
}

Error header_mac(const unsigned char (&file_key)[kFileKeyLen], const unsigned char *text, size_t covered,
                 unsigned char (&mac)[32]) {
  unsigned char key[kHmacLen];
  MdCtx md(EVP_MD_CTX_new());
  Error e = hkdf_sha256(file_key, kFileKeyLen, nullptr, 0, "header", key);
  if (e.ok()) e = hmac_sha256(md.get(), key, sizeof key, {{text, covered}}, mac);
  wipe(key, sizeof key);
  return e;
}

size_t header_length(const StanzaOut *stanzas, size_t count) {
  size_t len = sizeof kVersionLine - 1;
  for (size_t i = 0; i < count; ++i) {
    const StanzaOut &s = stanzas[i];
    len += 2;  // "->"
    for (size_t a = 0; a < s.argc; ++a) len += 1 + std::strlen(s.args[a]);
    len += 1;
    // Lines of 64 columns, then one shorter (empty when the last was full).
    const size_t chars = base64_len(s.body_len);
    len += chars + chars / kBodyColumns + 1;
  }
  return len + 4 + base64_len(32) + 1;
}

Error write_header(const StanzaOut *stanzas, size_t count, const unsigned char (&file_key)[kFileKeyLen],
                   unsigned char *out) {
  char *o = reinterpret_cast<char *>(out);
  std::memcpy(o, kVersionLine, sizeof kVersionLine - 1);
  o += sizeof kVersionLine - 1;
  for (size_t i = 0; i < count; ++i) {
    const StanzaOut &s = stanzas[i];
    *o++ = '-';
    *o++ = '>';
    for (size_t a = 0; a < s.argc; ++a) {
      *o++ = ' ';
      const size_t l = std::strlen(s.args[a]);
      std::memcpy(o, s.args[a], l);
      o += l;
    }
    *o++ = '\n';
    char body[base64_len(sizeof s.body)];
    const size_t chars = base64_encode(s.body, s.body_len, body);
    for (size_t c = 0;; c += kBodyColumns) {
      const size_t l = chars - c < kBodyColumns ? chars - c : kBodyColumns;
      std::memcpy(o, body + c, l);
      o += l;
      *o++ = '\n';
      if (l < kBodyColumns) break;
    }
  }
  std::memcpy(o, "---", 3);
  o += 3;
  unsigned char mac[32];
  const size_t covered = static_cast<size_t>(o - reinterpret_cast<char *>(out));
  const Error e = header_mac(file_key, out, covered, mac);
  if (!e.ok()) return e;
  *o++ = ' ';
  o += base64_encode(mac, sizeof mac, o);
  *o++ = '\n';
  return Error{};
}

}  // namespace age
}  // namespace vexan
