// Temporary directories and whole-file helpers of the native tests.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

class TempDir {
 public:
  // Under |base|: /tmp, or a tmpfs such as /dev/shm where writing is
  // cheap and flushing to stable storage free.
  explicit TempDir(const char *base = "/tmp") {
    std::string tmpl = std::string(base) + "/vexan-test-XXXXXX";
    if (char *made = mkdtemp(&tmpl[0])) path_ = made;
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

inline void put(const std::string &path, const Bytes &data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline Bytes get(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline long file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Bytes of every value, in a pattern that no shift of itself repeats soon.
inline Bytes pattern(size_t n, unsigned seed = 7) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * seed + i / 251);
  return b;
}

// The names in |dir|, sorted, "." and ".." left out.
std::vector<std::string> names_in(const std::string &dir);
