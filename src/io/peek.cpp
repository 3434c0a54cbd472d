#include "io/peek.h"

#include "common/wipe.h"

#include <cstdlib>
#include <cstring>

namespace vexan {

PeekWindow::~PeekWindow() {
  if (!buf_) return;
  if (secret_) wipe(buf_, cap_);
  std::free(buf_);
}

bool PeekWindow::allocate() {
  if (!buf_) buf_ = static_cast<unsigned char *>(std::calloc(cap_, 1));
  return buf_ != nullptr;
}

size_t PeekWindow::unread() {
  // What is left of the last look moves to the front (a byte, as the
  // segment walk reads).
  if (pos_ > 0) {
    std::memmove(buf_, buf_ + pos_, have_ - pos_);
    have_ -= pos_;
    pos_ = 0;
  }
  return have_;
}

}  // namespace vexan
