// The look-ahead of a buffered source: bytes read ahead of their reader,
// shown from the front and kept from one look to the next until skipped.
// The segment reader, the hex text and age's armor each fill one.
#pragma once

#include <cstddef>

namespace vexan {

class PeekWindow {
 public:
  // |cap| bytes, taken by allocate; wiped before they are freed when
  // |secret| (plaintext passes through them).
  PeekWindow(size_t cap, bool secret) : cap_(cap), secret_(secret) {}
  ~PeekWindow();
  PeekWindow(const PeekWindow &) = delete;
  PeekWindow &operator=(const PeekWindow &) = delete;

  // allocate takes the buffer (false: it could not be had); ready says
  // whether it is there.
  bool allocate();
  bool ready() const { return buf_ != nullptr; }

  // unread moves the bytes not yet skipped to the front and returns how
  // many there are; room and room_left are where more go, after them, and
  // filled counts what was put there.
  size_t unread();
  unsigned char *room() { return buf_ + have_; }
  size_t room_left() const { return cap_ - have_; }
  void filled(size_t n) { have_ += n; }

  // show makes the first |want| unread bytes (fewer if fewer are there)
  // readable at |*at|, their count in |*got|.
  void show(size_t want, const unsigned char **at, size_t *got) const {
    *at = buf_ + pos_;
    *got = have_ - pos_ < want ? have_ - pos_ : want;
  }
  // skip consumes the first |n| bytes that show showed.
  void skip(size_t n) { pos_ += n; }

 private:
  unsigned char *buf_ = nullptr;
  size_t cap_;
  bool secret_;
  size_t pos_ = 0, have_ = 0;  // the unread bytes are buf_[pos_, have_)
};

}  // namespace vexan
