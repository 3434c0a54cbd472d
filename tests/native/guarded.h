// Buffers that end exactly where an inaccessible page begins, so that a read
// or write of one byte past the end faults.
#pragma once

#include <cstddef>

class Guarded {
 public:
  explicit Guarded(size_t len);
  Guarded(const Guarded &) = delete;
  Guarded &operator=(const Guarded &) = delete;
  ~Guarded();
  unsigned char *data() const { return data_; }
  size_t size() const { return len_; }

 private:
  unsigned char *map_ = nullptr;
  size_t map_len_ = 0;
  unsigned char *data_ = nullptr;
  size_t len_ = 0;
};
