// Any bytes as an age file: the header parser and the armor decoder on
// their own, and the whole open, as a string and as a file, with one
// identity (the seeds are sealed to it, so mutations reach the stanzas and
// the payload). The parser stays inside its input; the armor decodes the
// same however its text is split, and what it decodes re-encodes to armor
// that decodes back to it; the string and file calls agree, and a failed
// file call leaves no destination.
#include "age/age.h"
#include "age/age_armor.h"
#include "age/age_format.h"
#include "fuzz_check.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// AGE-SECRET-KEY-1QYQSZQGPQYQSZQGPQYQSZQGPQYQSZQGPQYQSZQGPQYQSZQGPQYQSZ9K4CN:
// 32 bytes of 0x01.
vexan::age::Identity g_identity;
std::string g_dir;

// Decodes |n| bytes of armor fed in two pieces split at |split|; the
// error, the bytes in |out|.
vexan::Error decode(const uint8_t *data, size_t n, size_t split, fuzz::Bytes *out) {
  vexan::age::ArmorDecoder d;
  out->assign(vexan::age::ArmorDecoder::bound(n) + 64, 0);
  size_t a = 0, b = 0;
  vexan::Error e = d.feed(data, split, out->data(), &a);
  if (e.ok()) e = d.feed(data + split, n - split, out->data() + a, &b);
  if (e.ok()) e = d.finish();
  out->resize(e.ok() ? a + b : 0);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::memset(g_identity.secret, 1, sizeof g_identity.secret);
  char tmpl[] = "/tmp/vexan-fuzz-XXXXXX";
  g_dir = mkdtemp(tmpl);
  std::atexit([] { std::system(("rm -rf '" + g_dir + "'").c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace vexan;
  // The parser alone.
  {
    fuzz::Bytes stanzas(age::kMaxStanzas * sizeof(age::Stanza)), bodies(age::kMaxHeader);
    age::Header h;
    const size_t n = size < age::kMaxHeader ? size : age::kMaxHeader;
    if (age::parse_header(data, n, &h, reinterpret_cast<age::Stanza *>(stanzas.data()), bodies.data()) ==
        age::Parsed::kDone) {
      FUZZ_CHECK(h.count > 0 && h.mac_covered < h.length && h.length <= n);
      for (size_t i = 0; i < h.count; ++i) {
        const age::Stanza &s = reinterpret_cast<age::Stanza *>(stanzas.data())[i];
        FUZZ_CHECK(s.argc > 0 && s.body + s.body_len <= bodies.data() + bodies.size());
        for (size_t a = 0; a < s.argc && a < age::kMaxArgs; ++a)
          FUZZ_CHECK(s.args[a] >= reinterpret_cast<const char *>(data) &&
                     s.args[a] + s.arg_len[a] <= reinterpret_cast<const char *>(data) + n);
      }
    }
  }
  // The armor alone: split anywhere, the same outcome.
  {
    fuzz::Bytes whole, halves;
    const Error e = decode(data, size, size, &whole);
    const Error f = decode(data, size, size ? data[0] % (size + 1) : 0, &halves);
    FUZZ_CHECK(e.code == f.code && whole == halves);
    if (e.ok()) {
      std::string text(age::ArmorEncoder::length(whole.size()), '\0');
      age::ArmorEncoder enc;
      size_t len = age::ArmorEncoder::begin(&text[0]);
      len += enc.encode(whole.data(), whole.size(), &text[len]);
      len += enc.finish(&text[len]);
      FUZZ_CHECK(len == text.size());
      fuzz::Bytes again;
      FUZZ_CHECK(decode(reinterpret_cast<const uint8_t *>(text.data()), len, len / 2, &again).ok());
      FUZZ_CHECK(again == whole);
    }
  }
  // The whole open, as a string and as a file.
  age::OpenWith with;
  with.identities = &g_identity;
  with.count = 1;
  fuzz::Bytes plain(size ? size : 1);
  size_t len = 0;
  const Error e = age::open(with, data, size, plain.data(), &len);
  FUZZ_CHECK(!e.ok() || len <= size);
  const std::string src = g_dir + "/src", dst = g_dir + "/dst";
  fuzz::put(src, data, size);
  unlink(dst.c_str());
  const Error fe = age::open_file(src.c_str(), dst.c_str(), with);
  fuzz::Bytes got;
  const bool wrote = fuzz::get(dst, &got);
  FUZZ_CHECK(fe.code == e.code);
  if (!e.ok()) {
    FUZZ_CHECK(!wrote);
    return 0;
  }
  plain.resize(len);
  FUZZ_CHECK(wrote && got == plain);
  return 0;
}
