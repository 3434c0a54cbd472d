// What every fuzz target shares, Lua or not: a check that aborts with a
// message so that libFuzzer keeps the input, and whole-file helpers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define FUZZ_CHECK(cond)                                                             \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

namespace fuzz {

using Bytes = std::vector<unsigned char>;

// put writes the |n| bytes at |p| as the file |path|.
inline void put(const std::string &path, const unsigned char *p, size_t n) {
  FILE *f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f);
  FUZZ_CHECK(n == 0 || std::fwrite(p, 1, n, f) == n);
  std::fclose(f);
}

// get reads the file |path| whole into |out|; false when it does not exist.
inline bool get(const std::string &path, Bytes *out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

}  // namespace fuzz
