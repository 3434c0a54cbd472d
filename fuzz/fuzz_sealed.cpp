// Opening any bytes as a sealed message, as a string and as a file, under
// one key (the seeds are sealed under it, so mutations reach the segments):
// both forms agree on the outcome and the plaintext; a failed file call
// leaves no destination; what opens seals and opens back to itself.
#include "fuzz_check.h"
#include "sealed/sealed.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const unsigned char kKey[16] = {'f', 'u', 'z', 'z', ' ', 'k', 'e', 'y',
                                ' ', '1', '6', ' ', 'b', 'y', 't', 'e'};
std::string g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char tmpl[] = "/tmp/vexan-fuzz-XXXXXX";
  g_dir = mkdtemp(tmpl);
  std::atexit([] { std::system(("rm -rf '" + g_dir + "'").c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace vexan;
  fuzz::Bytes plain(size ? size : 1);
  size_t len = 0;
  const Error e = sealed::open(kKey, sealed::Context{}, data, size, plain.data(), &len);
  FUZZ_CHECK(e.ok() ? len <= size : e.code != Code::kOk);

  const std::string src = g_dir + "/src", dst = g_dir + "/dst";
  fuzz::put(src, data, size);
  unlink(dst.c_str());
  const Error fe = sealed::open_file(src.c_str(), dst.c_str(), kKey);
  fuzz::Bytes got;
  const bool wrote = fuzz::get(dst, &got);
  FUZZ_CHECK(fe.code == e.code);
  if (!e.ok()) {
    FUZZ_CHECK(!wrote);
    return 0;
  }
  FUZZ_CHECK(wrote && got.size() == len && (len == 0 || std::memcmp(got.data(), plain.data(), len) == 0));

  // What opened seals again and opens back.
  fuzz::Bytes again(sealed::sealed_length(len)), back(again.size());
  FUZZ_CHECK(sealed::seal(kKey, sealed::Context{}, plain.data(), len, again.data()).ok());
  size_t back_len = 0;
  FUZZ_CHECK(sealed::open(kKey, sealed::Context{}, again.data(), again.size(), back.data(), &back_len).ok());
  FUZZ_CHECK(back_len == len && (len == 0 || std::memcmp(back.data(), plain.data(), len) == 0));
  return 0;
}
