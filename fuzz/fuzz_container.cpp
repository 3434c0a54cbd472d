// Container decryption of any file image under any key: 0 with exactly the
// model's output (header checked, body decrypted as aes_dec does, cut to
// org_file_len), or -1 with no destination. And the same bytes taken as a
// plaintext always round-trip through a container.
#include "fuzz_common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::string g_dir;

uint32_t be32(const unsigned char *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Decryption prints its diagnostic lines on standard output.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  char tmpl[] = "/tmp/vexan-fuzz-XXXXXX";
  g_dir = mkdtemp(tmpl);
  std::atexit([] { std::system(("rm -rf '" + g_dir + "'").c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 16) return 0;
  const char *key = reinterpret_cast<const char *>(data);
  const unsigned char *image = data + 16;
  const size_t n = size - 16;
  const std::string src = g_dir + "/src", dst = g_dir + "/dst", enc = g_dir + "/enc";
  fuzz::put(src, image, n);
  unlink(dst.c_str());

  const int rc = aes_enc_dec_file(src.c_str(), dst.c_str(), 1, 1, key);
  fuzz::Bytes got;
  const bool wrote = fuzz::get(dst, &got);
  bool valid = n >= 128 && be32(image + 4) == 0xACAC;
  const int32_t org = valid ? static_cast<int32_t>(be32(image)) : 0;
  const size_t want = org > 0 ? static_cast<size_t>(org) : 0;
  valid = valid && want <= n - 128;
  if (valid) {
    FUZZ_CHECK(rc == 0 && wrote && got.size() == want);
    const fuzz::Bytes ref =
        fuzz::reference_aes(image + 128, n - 128, reinterpret_cast<const unsigned char *>(key), false, 1);
    FUZZ_CHECK(want == 0 || std::memcmp(got.data(), ref.data(), want) == 0);
  } else {
    FUZZ_CHECK(rc == -1 && !wrote);
  }

  // The image as a plaintext: encrypted, then decrypted back.
  FUZZ_CHECK(aes_enc_dec_file(src.c_str(), enc.c_str(), 0, 1, key) == 0);
  FUZZ_CHECK(aes_enc_dec_file(enc.c_str(), dst.c_str(), 1, 1, key) == 0);
  FUZZ_CHECK(fuzz::get(dst, &got) && got.size() == n && (n == 0 || std::memcmp(got.data(), image, n) == 0));
  return 0;
}
