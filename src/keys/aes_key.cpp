#include "keys/aes_key.h"

#include "container/container.h"

namespace vexan {

Error load_aes_key(const char *text, size_t len, bool from_file, unsigned char (&key)[kAesKeyLen]) {
  if (from_file) return read_key_file(text, key);
  load_key(text, len, key);
  return Error{};
}

}  // namespace vexan
