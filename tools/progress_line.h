// A progress line on standard error for long file operations: bytes done,
// rate and time left, redrawn a few times a second and erased at the end.
#pragma once

#include "common/progress.h"

#include <cstddef>
#include <cstdint>

namespace vexan::tool {

// Below this many bytes a file takes well under a second: no line, unless
// the line is forced.
constexpr uint64_t kProgressMinBytes = 4u << 20;
// Between two redraws.
constexpr uint64_t kProgressIntervalNs = 250'000'000;

class ProgressLine {
 public:
  using Clock = uint64_t (*)();  // nanoseconds, monotonic

  // A line written to |fd|. Unless |forced|, it appears only for work of
  // more than kProgressMinBytes. |clock| is for tests.
  ProgressLine(int fd, bool forced, Clock clock = monotonic_ns);
  ProgressLine(const ProgressLine &) = delete;
  ProgressLine &operator=(const ProgressLine &) = delete;
  ~ProgressLine() { finish(); }

  // What the core calls after each piece of work.
  Progress callback() { return Progress{report, this}; }

  // update takes the state: |done| bytes of |total| (0: unknown).
  void update(uint64_t done, uint64_t total);
  // finish erases the line, if one was drawn; the next message starts on a
  // clean line.
  void finish();

  // format_line writes the text of the line for |done| of |total| after
  // |elapsed_ns| into |buf| (|cap| bytes, zero-terminated); returns its length.
  static size_t format_line(char *buf, size_t cap, uint64_t done, uint64_t total, uint64_t elapsed_ns);

  static uint64_t monotonic_ns();

 private:
  static void report(void *self, uint64_t done, uint64_t total) {
    static_cast<ProgressLine *>(self)->update(done, total);
  }

  int fd_;
  bool forced_;
  Clock clock_;
  uint64_t start_ns_;
  uint64_t last_draw_ns_;
};

// progress_wanted says whether a command shows progress: --progress forces
// it, --quiet silences it, otherwise only a terminal on standard error gets it.
bool progress_wanted(bool forced, bool quiet);

}  // namespace vexan::tool
