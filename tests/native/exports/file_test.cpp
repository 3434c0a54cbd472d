// readfile / writefile and the C face of aes_enc_dec_file: what a Lua script
// cannot reach (modes, null pointers, the order in which files are touched).
#include "hygiene.h"
#include "testfiles.h"
#include "vexan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kKey[] = "0123456789abcdef";

}  // namespace

TEST(ReadWriteFile, RoundTripAroundTheTransferUnit) {
  TempDir dir;
  for (size_t n : {0, 1, 32767, 32768, 32769, 65536, 65537, 300000}) {
    const Bytes data = pattern(n);
    ASSERT_EQ(0, writefile((dir / "f").c_str(), data.data(), static_cast<int>(n)));
    EXPECT_EQ(static_cast<long>(n), file_size(dir / "f"));
    int size = -7;
    unsigned char *back = readfile((dir / "f").c_str(), &size);
    ASSERT_NE(nullptr, back) << "n = " << n;
    EXPECT_EQ(static_cast<int>(n), size);
    EXPECT_EQ(data, Bytes(back, back + n)) << "n = " << n;
    std::free(back);
  }
}

TEST(ReadFile, PipeIsReadToItsEndNotToItsSize) {
  // A pipe's size says nothing of what it holds: more than its buffer, fed
  // by another thread in pieces.
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const Bytes data = pattern(300001);
  std::thread feeder([&] {
    for (size_t at = 0; at < data.size(); at += 10000)
      (void)!write(fds[1], data.data() + at, std::min<size_t>(10000, data.size() - at));
    close(fds[1]);
  });
  int size = -7;
  unsigned char *back = readfile(("/dev/fd/" + std::to_string(fds[0])).c_str(), &size);
  // A reader that stopped early must not leave the feeder blocked.
  const sighandler_t was = std::signal(SIGPIPE, SIG_IGN);
  close(fds[0]);
  feeder.join();
  std::signal(SIGPIPE, was);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(static_cast<int>(data.size()), size);
  EXPECT_EQ(data, Bytes(back, back + size));
  std::free(back);
}

TEST(ReadFile, MissingFileLeavesTheSizeAlone) {
  int size = -7;
  EXPECT_EQ(nullptr, readfile("/nonexistent/vexan", &size));
  EXPECT_EQ(-7, size);
}

TEST(ReadFile, DirectoryFailsAfterStoringItsSize) {
  TempDir dir;
  int size = -7;
  EXPECT_EQ(nullptr, readfile((dir / "").c_str(), &size));
  struct stat st;
  stat((dir / "").c_str(), &st);
  EXPECT_EQ(static_cast<int>(st.st_size), size);
}

TEST(WriteFile, ZeroOrNegativeLengthTruncates) {
  TempDir dir;
  const Bytes data = pattern(100);
  for (int len : {0, -1, -100000}) {
    put(dir / "f", data);
    EXPECT_EQ(0, writefile((dir / "f").c_str(), data.data(), len));
    EXPECT_EQ(0, file_size(dir / "f"));
  }
}

TEST(WriteFile, FailuresAreReported) {
  const Bytes data = pattern(100000);
  EXPECT_EQ(-1, writefile("/nonexistent/dir/f", data.data(), 10));
  // A small write only fails when the buffered bytes are flushed at close.
  EXPECT_EQ(-1, writefile("/dev/full", data.data(), 10));
  EXPECT_EQ(-1, writefile("/dev/full", data.data(), 100000));
}

TEST(EncDecFile, UnsupportedModePrintsALineAndWritesNothing) {
  TempDir dir;
  put(dir / "src", pattern(40));
  // Any mode but 0 and 1, a negative one too; also on a container, which
  // mode 1 would decrypt.
  ASSERT_EQ(0, aes_enc_dec_file((dir / "src").c_str(), (dir / "c").c_str(), 0, 1, kKey));
  for (int mode : {2, -1, 1000, -2147483647 - 1}) {
    for (const char *src : {"src", "c"}) {
      testing::internal::CaptureStdout();
      EXPECT_EQ(0, aes_enc_dec_file((dir / src).c_str(), (dir / "dst").c_str(), mode, 1, kKey)) << mode;
      EXPECT_EQ("aes_enc_dec_file Does not support\n", testing::internal::GetCapturedStdout()) << mode;
      EXPECT_FALSE(exists(dir / "dst")) << mode;
    }
  }
  // The source is still examined first, as for the other modes.
  EXPECT_EQ(-1, aes_enc_dec_file((dir / "missing").c_str(), (dir / "dst").c_str(), 2, 1, kKey));
}

TEST(EncDecFile, NullArgumentsFail) {
  TempDir dir;
  put(dir / "src", pattern(40));
  const std::string src = dir / "src", dst = dir / "dst";
  EXPECT_EQ(-1, aes_enc_dec_file(nullptr, dst.c_str(), 0, 1, kKey));
  EXPECT_EQ(-1, aes_enc_dec_file(src.c_str(), nullptr, 0, 1, kKey));
  EXPECT_EQ(-1, aes_enc_dec_file(src.c_str(), dst.c_str(), 0, 1, nullptr));
  EXPECT_EQ(-1, aes_enc_dec_file(src.c_str(), dst.c_str(), 0, 0, nullptr));
  EXPECT_FALSE(exists(dst));
}

TEST(EncDecFile, MissingKeyFileFailsBeforeTheSourceIsOpened) {
  // The source is a FIFO without a writer: opening it would block, and the
  // alarm would end the child (after a minute: an emulated child on a
  // loaded machine may wait seconds for its turn).
  TempDir dir;
  ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0600));
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);
    _exit(aes_enc_dec_file((dir / "fifo").c_str(), (dir / "dst").c_str(), 0, 0, (dir / "nokey").c_str()) == -1
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "the source was opened (child ended by signal)";
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_FALSE(exists(dir / "dst"));
}

TEST(EncDecFile, KeyStringIsSixteenRawBytes) {
  TempDir dir;
  put(dir / "src", pattern(1000));
  const unsigned char key[16] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8};
  put(dir / "key", Bytes(key, key + 16));
  const char *k = reinterpret_cast<const char *>(key);
  ASSERT_EQ(0, aes_enc_dec_file((dir / "src").c_str(), (dir / "a").c_str(), 0, 1, k));
  ASSERT_EQ(0, aes_enc_dec_file((dir / "src").c_str(), (dir / "b").c_str(), 0, 0, (dir / "key").c_str()));
  int na = 0, nb = 0;
  unsigned char *a = readfile((dir / "a").c_str(), &na), *b = readfile((dir / "b").c_str(), &nb);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Bytes(a, a + na), Bytes(b, b + nb));
  std::free(a);
  std::free(b);
}

TEST(EncDecFile, SourceThatEndsBeforeItsSizeFails) {
  // sysfs attributes report 4096 bytes and hold fewer: a source that ends
  // early, without a race.
  const char *candidates[] = {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/devices/system/cpu/online",
                              "/sys/kernel/uevent_seqnum", "/sys/power/state"};
  const char *source = nullptr;
  for (const char *c : candidates) {
    struct stat st;
    std::ifstream in(c);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stat(c, &st) == 0 && st.st_size > 0 && !content.empty() &&
        content.size() < static_cast<size_t>(st.st_size)) {
      source = c;
      break;
    }
  }
  if (!source) GTEST_SKIP() << "no file here reports more bytes than it holds";
  TempDir dir;
  int size = 0;
  EXPECT_EQ(nullptr, readfile(source, &size));
  EXPECT_EQ(-1, aes_enc_dec_file(source, (dir / "dst").c_str(), 0, 1, kKey));
}

TEST(EncDecFile, SourceOf2GiBOrMoreFailsWithTheDestinationUntouched) {
  TempDir dir;
  // A sparse regular file (its size is known at once), and a device that
  // never ends, read until the limit (into /dev/null, not 2 GiB of disk).
  const std::string big = dir / "big";
  // truncate(1): this test may be built with a 32-bit off_t.
  ASSERT_EQ(0, std::system(("truncate -s 2147483648 '" + big + "'").c_str()));
  put(dir / "dst", pattern(10));
  EXPECT_EQ(-1, aes_enc_dec_file(big.c_str(), (dir / "dst").c_str(), 0, 1, kKey));
  EXPECT_EQ(pattern(10), get(dir / "dst"));
  int size = 0;
  EXPECT_EQ(nullptr, readfile(big.c_str(), &size));
  if (std::getenv("VEXAN_UNDER_EMULATION")) GTEST_SKIP() << "2 GiB of emulated AES would take minutes";
  EXPECT_EQ(-1, aes_enc_dec_file("/dev/zero", "/dev/null", 0, 1, kKey));
}

// Every export, succeeding and failing, leaves no descriptor open and no
// heap block behind.
TEST(Exports, LeaveNoDescriptorOrHeapBehind) {
  TempDir dir;
  put(dir / "src", pattern(70000));
  ASSERT_EQ(0, aes_enc_dec_file((dir / "src").c_str(), (dir / "c").c_str(), 0, 1, kKey));
  ASSERT_EQ(0, mkdir((dir / "dir").c_str(), 0700));
  put(dir / "short", pattern(20));
  const std::string d = dir.path();
  auto file = [d](const char *src, const char *dst, int mode) {
    return [=] {
      testing::internal::CaptureStdout();
      aes_enc_dec_file((d + "/" + src).c_str(), (d + "/" + dst).c_str(), mode, 1, kKey);
      testing::internal::GetCapturedStdout();
    };
  };
  const Bytes data = pattern(5000);
  expect_no_leaks({
      {"encrypt to a new file", file("src", "new", 0)},
      {"encrypt over a file", file("src", "c2", 0)},
      {"decrypt", file("c", "plain", 1)},
      {"decrypt a short file", file("short", "plain2", 1)},
      {"a missing source", file("missing", "x", 0)},
      {"a directory as source", file("dir", "x", 0)},
      {"a directory as destination", file("src", "dir", 0)},
      {"into a missing directory", file("src", "none/x", 0)},
      {"an unsupported mode", file("src", "x", 2)},
      {"readfile",
       [d] {
         int n = 0;
         std::free(readfile((d + "/src").c_str(), &n));
       }},
      {"readfile of a directory",
       [d] {
         int n = 0;
         std::free(readfile((d + "/dir").c_str(), &n));
       }},
      {"writefile", [d, &data] { writefile((d + "/w").c_str(), data.data(), 5000); }},
      {"writefile to a full device", [&data] { writefile("/dev/full", data.data(), 5000); }},
  });
}
