// The one reader of whole files: where each way of reading stops, through
// regular files and pipes, checked against the bytes that were written.
#include "io/whole_file.h"

#include "../testfiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using vexan::Code;
using vexan::WholeEnd;

struct Case {
  const char *name;
  bool pipe;  // else a regular file
  size_t size, cap;
  WholeEnd end;
  Code code;
  size_t len;  // the bytes read, a prefix of what was written
};

TEST(ReadWhole, StopsWhereEachWaySays) {
  const Case cases[] = {
      {"a secret longer than its cap", false, 100, 64, WholeEnd::kAtCap, Code::kOk, 64},
      {"a secret shorter than its cap", false, 10, 64, WholeEnd::kAtCap, Code::kOk, 10},
      {"a secret through a pipe", true, 100, 64, WholeEnd::kAtCap, Code::kOk, 64},
      {"a file of exactly the cap", false, 100, 100, WholeEnd::kAtEnd, Code::kOk, 100},
      {"a file one past the cap", false, 100, 99, WholeEnd::kAtEndChecked, Code::kTooLarge, 0},
      {"an empty file", false, 0, 99, WholeEnd::kAtEndChecked, Code::kOk, 0},
      {"an empty pipe", true, 0, 99, WholeEnd::kAtEnd, Code::kOk, 0},
      // The buffer doubles from 4096: 8192 ends a doubling exactly, 10000
      // is reached only by the last step to the cap.
      {"a pipe that fills a doubling", true, 8192, 1 << 20, WholeEnd::kAtEnd, Code::kOk, 8192},
      {"a pipe of exactly the cap", true, 10000, 10000, WholeEnd::kAtEnd, Code::kOk, 10000},
      {"a pipe one past the cap", true, 10000, 9999, WholeEnd::kAtEnd, Code::kTooLarge, 0},
      {"a pipe past a small cap", true, 100, 10, WholeEnd::kAtEndChecked, Code::kTooLarge, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Bytes data = pattern(c.size);
    std::string path = dir / "f";
    int fds[2] = {-1, -1};
    if (c.pipe) {
      // Within a pipe's buffer: written whole before it is read.
      ASSERT_EQ(0, pipe(fds));
      ASSERT_EQ(static_cast<ssize_t>(c.size), write(fds[1], data.data(), c.size));
      close(fds[1]);
      path = "/dev/fd/" + std::to_string(fds[0]);
    } else {
      put(path, data);
    }
    vexan::Whole whole;
    const vexan::Error e = vexan::read_whole(path.c_str(), c.cap, c.end, &whole, vexan::Subject::kSource);
    EXPECT_EQ(c.code, e.code);
    EXPECT_EQ(c.len, whole.len);
    if (c.len) {
      EXPECT_EQ(Bytes(data.begin(), data.begin() + c.len), Bytes(whole.data(), whole.data() + whole.len));
    }
    if (c.pipe && c.end == WholeEnd::kAtCap) {
      // Nothing past the cap was taken: the rest is still in the pipe.
      unsigned char rest[256];
      EXPECT_EQ(static_cast<ssize_t>(c.size - c.len), read(fds[0], rest, sizeof rest));
    }
    if (c.pipe) close(fds[0]);
  }
}

// A file that holds more than its size says (a /proc file says 0) is read
// to that size, and refused where what was read is checked.
TEST(ReadWhole, ChecksTheEndOfAFileLongerThanItsSize) {
  vexan::Whole whole;
  EXPECT_EQ(Code::kOk,
            vexan::read_whole("/proc/self/status", 1 << 20, WholeEnd::kAtEnd, &whole, vexan::Subject::kSource)
                .code);
  vexan::Whole checked;
  const vexan::Error e = vexan::read_whole("/proc/self/status", 1 << 20, WholeEnd::kAtEndChecked, &checked,
                                           vexan::Subject::kSource);
  EXPECT_EQ(Code::kGrew, e.code);
  EXPECT_EQ(vexan::Subject::kSource, e.subject);
  EXPECT_EQ(nullptr, checked.data());
}

TEST(ReadWhole, RefusesADirectoryAndAMissingFile) {
  TempDir dir;
  for (const WholeEnd end : {WholeEnd::kAtCap, WholeEnd::kAtEnd}) {
    vexan::Whole whole;
    vexan::Error e = vexan::read_whole(dir.path().c_str(), 64, end, &whole, vexan::Subject::kKeyFile);
    EXPECT_EQ(Code::kSystem, e.code);
    EXPECT_EQ(EISDIR, e.sys);
    EXPECT_EQ(vexan::Subject::kKeyFile, e.subject);
    EXPECT_EQ(nullptr, whole.data());
    e = vexan::read_whole((dir / "none").c_str(), 64, end, &whole, vexan::Subject::kKeyFile);
    EXPECT_EQ(ENOENT, e.sys);
  }
}

}  // namespace
