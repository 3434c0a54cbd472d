// The tool's progress line, fed as the core will feed it: byte counts after
// each chunk at chosen moments of a simulated clock.
#include "tools/progress_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using vexan::tool::ProgressLine;

uint64_t g_now;
uint64_t fake_clock() { return g_now; }

constexpr uint64_t kMiB = 1u << 20;
constexpr uint64_t kMs = 1000000;

// What the line wrote to its descriptor while |feed| ran.
template <typename Feed>
std::string drawn(bool forced, Feed feed) {
  FILE *f = std::tmpfile();
  g_now = 1000 * kMs;
  {
    ProgressLine line(fileno(f), forced, fake_clock);
    feed(line);
  }
  std::string out;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
  std::fclose(f);
  return out;
}

TEST(ProgressLine, FormatsDoneRateAndTimeLeft) {
  char buf[160];
  // Each row: done, total, elapsed, the line.
  const struct {
    uint64_t done, total, elapsed_ns;
    const char *line;
  } rows[] = {
      {10 * kMiB, 100 * kMiB, 1000 * kMs, "10.0 MiB of 100.0 MiB (10%), 10.0 MiB/s, 0:09 left"},
      {512, 2048, 1000 * kMs, "512 B of 2.0 KiB (25%), 512 B/s, 0:03 left"},
      {3 * kMiB, 1536 * kMiB, 500 * kMs, "3.0 MiB of 1.5 GiB (0%), 6.0 MiB/s, 4:16 left"},
      {kMiB, 8192 * kMiB, 1000 * kMs, "1.0 MiB of 8.0 GiB (0%), 1.0 MiB/s, 2:16:31 left"},
      {0, 100 * kMiB, 0, "0 B of 100.0 MiB (0%), -/s, -:-- left"},
      {100 * kMiB, 100 * kMiB, 2000 * kMs, "100.0 MiB of 100.0 MiB (100%), 50.0 MiB/s, 0:00 left"},
      // A pipe: no total, so no share and no time left.
      {20 * kMiB, 0, 2000 * kMs, "20.0 MiB, 10.0 MiB/s"},
  };
  for (const auto &r : rows) {
    ProgressLine::format_line(buf, sizeof buf, r.done, r.total, r.elapsed_ns);
    EXPECT_STREQ(r.line, buf) << r.done << " of " << r.total;
  }
}

TEST(ProgressLine, RedrawsAFewTimesASecondAndErasesAtTheEnd) {
  // 100 MiB in 1 MiB chunks over 2 s: every 20 ms.
  const std::string out = drawn(false, [](ProgressLine &line) {
    for (uint64_t i = 1; i <= 100; ++i) {
      g_now += 20 * kMs;
      line.update(i * kMiB, 100 * kMiB);
    }
  });
  size_t draws = 0;
  for (char c : out) draws += c == '\r';
  // At most every 250 ms: 7 lines in 2 s (each 13 chunks), plus the two
  // returns of the erasure.
  EXPECT_EQ(7u + 2u, draws) << out;
  EXPECT_NE(std::string::npos, out.find("\r13.0 MiB of 100.0 MiB (13%), 50.0 MiB/s, 0:02 left")) << out;
  EXPECT_EQ(std::string::npos, out.find('\n')) << out;
  // The end: the line overwritten by spaces, the cursor back at its start.
  const size_t last = out.rfind('\r', out.size() - 2);
  EXPECT_EQ('\r', out.back());
  EXPECT_EQ(std::string(out.size() - last - 2, ' '), out.substr(last + 1, out.size() - last - 2));
}

TEST(ProgressLine, ShortWorkDrawsNothingUnlessForced) {
  const auto small = [](ProgressLine &line) {
    for (uint64_t i = 1; i <= 4; ++i) {
      g_now += 300 * kMs;
      line.update(i * kMiB, 4 * kMiB);
    }
  };
  EXPECT_EQ("", drawn(false, small));
  EXPECT_NE(std::string::npos, drawn(true, small).find("\r1.0 MiB of 4.0 MiB (25%)"));
  // A pipe's size shows only as it comes: the line starts past the threshold.
  const std::string pipe = drawn(false, [](ProgressLine &line) {
    for (uint64_t i = 1; i <= 6; ++i) {
      g_now += 300 * kMs;
      line.update(i * kMiB, 0);
    }
  });
  EXPECT_EQ(0u, pipe.find("\r5.0 MiB, 3.3 MiB/s")) << pipe;
}

TEST(ProgressLine, AShorterLineCoversTheLongerOneBefore) {
  // A pipe: 100 MiB in the first 0.3 s, then 1 MiB more by 30.3 s. The
  // rate loses two digits: the second line is two characters shorter.
  const std::string out = drawn(true, [](ProgressLine &line) {
    g_now += 300 * kMs;
    line.update(100 * kMiB, 0);
    g_now += 30000 * kMs;
    line.update(101 * kMiB, 0);
  });
  const std::string first = "\r100.0 MiB, 333.3 MiB/s", second = "\r101.0 MiB, 3.3 MiB/s";
  // Spaces over the end of the first line; then the erasure, as wide as
  // the widest line.
  EXPECT_EQ(first + second + "  " + "\r" + std::string(first.size() - 1, ' ') + "\r", out);
}

}  // namespace
