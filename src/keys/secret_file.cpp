/*
 * Hands reads to read_whole, where reaching |cap| ends them without failure.
 */
#include "keys/secret_file.h"

namespace vexan {

Error read_file_head(const char *path, size_t cap, FileHead *head, Subject subject) {
  return read_whole(path, cap, WholeEnd::kAtCap, head, subject);
}

}  // namespace vexan
