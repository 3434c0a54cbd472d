// The hand-written text helpers of the short file calls: hex digits as
// printf makes them, paths split as the destination walks them, and the
// names that stand for a descriptor the process holds.
#include "common/text.h"
#include "common/path.h"
#include "io/fileio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

TEST(PutHex, WritesWhatPrintfWrites) {
  for (unsigned long long v : {0ull, 1ull, 0xfull, 0x10ull, 0xacacull, 0x12cull, 0xfffffffeull, 0xffffffffull,
                               0x123456789abcull, 0xffffffffffffull, ~0ull}) {
    for (int width : {1, 8, 12}) {
      char want[32], got[32];
      std::snprintf(want, sizeof want, "%0*llx", width, v);
      *vexan::put_hex(got, v, width) = 0;
      EXPECT_STREQ(want, got) << v << " width " << width;
      if (v > 0xffffffffull) continue;
      // The same digits from a 32-bit value.
      *vexan::put_hex(got, static_cast<uint32_t>(v), width) = 0;
      EXPECT_STREQ(want, got) << v << " width " << width << " (32 bits)";
    }
  }
}

TEST(SplitPath, DirectoryAndLastComponent) {
  struct Case {
    const char *path, *dir, *name;
  };
  for (const Case &c : {Case{"f", ".", "f"}, Case{"", ".", ""}, Case{"/f", "/", "f"}, Case{"/", "/", ""},
                        Case{"a/b", "a", "b"}, Case{"a/b/", "a/b", ""}, Case{"a//b", "a/", "b"},
                        Case{"/x/y/z.txt", "/x/y", "z.txt"}, Case{"./f", ".", "f"}}) {
    vexan::HeapPtr<char> dir;
    const char *name = nullptr;
    ASSERT_TRUE(vexan::split_path(c.path, dir, &name)) << c.path;
    EXPECT_STREQ(c.dir, dir.get()) << c.path;
    EXPECT_STREQ(c.name, name) << c.path;
    // The destination's one allocation: the name, then the directory.
    const char *dir_part = nullptr;
    vexan::HeapPtr<char> both(vexan::name_and_dir(c.path, &dir_part));
    ASSERT_TRUE(both) << c.path;
    EXPECT_STREQ(c.name, both.get()) << c.path;
    EXPECT_STREQ(c.dir, dir_part) << c.path;
  }
}

TEST(HeldDescriptor, OnlyTheNamesOfHeldDescriptors) {
  struct Case {
    const char *path;
    int fd;
  };
  for (const Case &c :
       {Case{"/dev/stdin", 0}, Case{"/dev/stdout", 1}, Case{"/dev/stderr", 2}, Case{"/dev/fd/0", 0},
        Case{"/dev/fd/17", 17}, Case{"/proc/self/fd/5", 5}, Case{"/dev/stdo", -1}, Case{"/dev/stdoutx", -1},
        Case{"/dev/std", -1}, Case{"/dev/fd/", -1}, Case{"/dev/fd/1x", -1}, Case{"/dev/fd", -1},
        Case{"/dev/shm/f", -1}, Case{"/proc/self/fd/", -1}, Case{"/proc/1/fd/3", -1}, Case{"dev/stdout", -1},
        Case{"/dev//stdout", -1}, Case{"", -1}}) {
    EXPECT_EQ(c.fd, vexan::held_descriptor(c.path)) << c.path;
  }
}

}  // namespace
