// Opening any bytes as a sealed message, as a string and as a file, under
// one key (the seeds are sealed under it, so mutations reach the segments):
// both forms agree on the outcome and the plaintext; a failed file call
// leaves no destination; what opens seals and opens back to itself.
#include "sealed/sealed.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace {

const unsigned char kKey[16] = {'f', 'u', 'z', 'z', ' ', 'k', 'e', 'y',
                                ' ', '1', '6', ' ', 'b', 'y', 't', 'e'};
std::string g_dir;

void put(const std::string &path, const unsigned char *p, size_t n) {
  FILE *f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f);
  FUZZ_CHECK(n == 0 || std::fwrite(p, 1, n, f) == n);
  std::fclose(f);
}

bool get(const std::string &path, std::vector<unsigned char> *out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char tmpl[] = "/tmp/vexan-fuzz-XXXXXX";
  g_dir = mkdtemp(tmpl);
  std::atexit([] { std::system(("rm -rf '" + g_dir + "'").c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace vexan;
  std::vector<unsigned char> plain(size ? size : 1);
  size_t len = 0;
  const Error e = sealed::open(kKey, sealed::Context{}, data, size, plain.data(), &len);
  FUZZ_CHECK(e.ok() ? len <= size : e.code != Code::kOk);

  const std::string src = g_dir + "/src", dst = g_dir + "/dst";
  put(src, data, size);
  unlink(dst.c_str());
  const Error fe = sealed::open_file(src.c_str(), dst.c_str(), kKey);
  std::vector<unsigned char> got;
  const bool wrote = get(dst, &got);
  FUZZ_CHECK(fe.code == e.code);
  if (!e.ok()) {
    FUZZ_CHECK(!wrote);
    return 0;
  }
  FUZZ_CHECK(wrote && got.size() == len && (len == 0 || std::memcmp(got.data(), plain.data(), len) == 0));

  // What opened seals again and opens back.
  std::vector<unsigned char> again(sealed::sealed_length(len)), back(again.size());
  FUZZ_CHECK(sealed::seal(kKey, sealed::Context{}, plain.data(), len, again.data()).ok());
  size_t back_len = 0;
  FUZZ_CHECK(sealed::open(kKey, sealed::Context{}, again.data(), again.size(), back.data(), &back_len).ok());
  FUZZ_CHECK(back_len == len && (len == 0 || std::memcmp(back.data(), plain.data(), len) == 0));
  return 0;
}
