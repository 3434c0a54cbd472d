/*
 * Draws one status line and overwrites it in place with carriage returns. update skips small work
 * and calls that come too soon, has format_line build the text from the bytes done and the time
 * since construction, then records the descriptor and width in globals. finish, or the handler of
 * a fatal signal, blanks the line from those two, so they describe one line for the whole process.
 */
#include "tools/progress_line.h"

#include "tools/signals.h"
#include "tools/tty.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vexan::tool {
namespace {

// The width of the line on the screen, for erasing it, from the signal
// handler too (0: nothing drawn; g_fd is where it was drawn).
std::atomic<size_t> g_drawn{0};
std::atomic<int> g_fd{-1};

// Carriage return, spaces over the old text, carriage return: a terminal
// of any kind is left with an empty line and the cursor at its start.
void erase_line() {
  // Taking the width and zeroing it in one step makes a repeated call, from finish, the destructor
  // or the signal handler, write nothing.
  const size_t width = g_drawn.exchange(0);
  const int fd = g_fd.load();
  if (width == 0 || fd < 0) return;
  char blank[256];
  const size_t n = width < sizeof blank - 2 ? width : sizeof blank - 2;
  blank[0] = '\r';
  std::memset(blank + 1, ' ', n);
  blank[n + 1] = '\r';
  write_text(fd, blank, n + 2);
}

// "512 B", "12.0 KiB", "3.4 MiB", "1.5 GiB".
int format_size(char *buf, size_t cap, uint64_t bytes) {
  static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::snprintf(buf, cap, "%u B", static_cast<unsigned>(bytes));
  double v = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // Stops at TiB, the last unit, however large the value. 3565158 bytes become 3481.6, then 3.4
  // with unit 1: "3.4 MiB".
  while (v >= 1024 && unit < 3) {
    v /= 1024;
    ++unit;
  }
  return std::snprintf(buf, cap, "%.1f %s", v, kUnits[unit]);
}

// "0:07", "12:34", "1:02:03".
int format_time(char *buf, size_t cap, uint64_t seconds) {
  const unsigned long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return std::snprintf(buf, cap, "%llu:%02llu:%02llu", h, m, s);
  return std::snprintf(buf, cap, "%llu:%02llu", m, s);
}

}  // namespace

uint64_t ProgressLine::monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

ProgressLine::ProgressLine(int fd, bool forced, Clock clock)
    : fd_(fd), forced_(forced), clock_(clock), start_ns_(clock()), last_draw_ns_(start_ns_) {}

size_t ProgressLine::format_line(char *buf, size_t cap, uint64_t done, uint64_t total, uint64_t elapsed_ns) {
  char amount[32], whole[32], rate[32], left[32];
  format_size(amount, sizeof amount, done);
  const double seconds = static_cast<double>(elapsed_ns) / 1e9;
  const double per_second = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  if (per_second > 0)
    format_size(rate, sizeof rate, static_cast<uint64_t>(per_second));
  else
    std::snprintf(rate, sizeof rate, "-");
  int n;
  // A total of 0, or one already passed, gives neither percentage nor time left. 50 MiB of 200 MiB
  // after 10 s reads "50.0 MiB of 200.0 MiB (25%), 5.0 MiB/s, 0:30 left".
  if (total > 0 && done <= total) {
    format_size(whole, sizeof whole, total);
    if (per_second > 0)
      format_time(left, sizeof left,
                  static_cast<uint64_t>(static_cast<double>(total - done) / per_second + 0.5));
    else
      std::snprintf(left, sizeof left, "-:--");
    const unsigned percent = static_cast<unsigned>(done * 100 / total);
    n = std::snprintf(buf, cap, "%s of %s (%u%%), %s/s, %s left", amount, whole, percent, rate, left);
  } else {
    n = std::snprintf(buf, cap, "%s, %s/s", amount, rate);
  }
  if (n < 0) n = 0;
  // snprintf's result can exceed the buffer, so it is cut to the text really stored; cap must be
  // at least 1.
  return static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap - 1;
}

void ProgressLine::update(uint64_t done, uint64_t total) {
  const uint64_t now = clock_();
  if (!forced_ && (total > 0 ? total : done) <= kProgressMinBytes) return;
  // last_draw_ns_ begins at the start time, so even a forced line waits for the first 250 ms.
  if (now - last_draw_ns_ < kProgressIntervalNs) return;
  last_draw_ns_ = now;
  char line[160];
  line[0] = '\r';
  size_t n = 1 + format_line(line + 1, sizeof line - 1, done, total, now - start_ns_);
  // Shorter than the line before: spaces cover the rest of it.
  const size_t width = n - 1, before = g_drawn.load();
  while (n - 1 < before && n < sizeof line) line[n++] = ' ';
  at_fatal_signal(erase_line);
  g_fd.store(fd_);
  write_text(fd_, line, n);
  // Stored after g_fd, so a handler that sees a width also has a descriptor. The width never
  // shrinks until an erase resets it.
  g_drawn.store(width > before ? width : before);
}

void ProgressLine::finish() {
  if (g_fd.load() == fd_) erase_line();
}

bool progress_wanted(bool forced, bool quiet) { return forced || (!quiet && isatty(2)); }

}  // namespace vexan::tool
