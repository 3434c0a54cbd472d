// What a file call leaves behind when the world fails it: a full file
// system, and a process killed at any moment of a large in-place encryption.
// The destination must be what it was or the whole new file, nothing else.
#include "testfiles.h"
#include "vexan.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

namespace {

const char kKey[] = "replace key 16 b";
using Names = std::vector<std::string>;

// A 1 MiB tmpfs, mounted for one test; the test is skipped where mounting
// is not allowed (not root, or no CAP_SYS_ADMIN).
class SmallFileSystem {
 public:
  SmallFileSystem() { mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=1m") == 0; }
  ~SmallFileSystem() {
    if (mounted_) umount(dir_.path().c_str());
  }
  bool mounted() const { return mounted_; }
  std::string operator/(const std::string &name) const { return dir_ / name; }
  const std::string &path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

TEST(FullFileSystem, InPlaceEncryptionFailsWithTheOriginalIntact) {
  SmallFileSystem fs;
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  // Room for the file, not for a second copy of it.
  const Bytes plain = pattern(600000);
  put(fs / "data", plain);
  EXPECT_EQ(-1, aes_enc_dec_file((fs / "data").c_str(), (fs / "data").c_str(), 0, 1, kKey));
  EXPECT_EQ(plain, get(fs / "data"));
  EXPECT_EQ(Names{"data"}, names_in(fs.path()));
}

TEST(FullFileSystem, ReplacingADestinationFailsWithItIntact) {
  SmallFileSystem fs;
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const Bytes plain = pattern(450000, 3), old = pattern(400000, 5);
  put(fs / "plain", plain);
  put(fs / "old", old);
  EXPECT_EQ(-1, aes_enc_dec_file((fs / "plain").c_str(), (fs / "old").c_str(), 0, 1, kKey));
  EXPECT_EQ(old, get(fs / "old"));
  EXPECT_EQ(-1, writefile((fs / "old").c_str(), plain.data(), static_cast<int>(plain.size())));
  EXPECT_EQ(old, get(fs / "old"));
  EXPECT_EQ((Names{"old", "plain"}), names_in(fs.path()));
  // With room, the same calls succeed.
  ASSERT_EQ(0, unlink((fs / "old").c_str()));
  EXPECT_EQ(0, aes_enc_dec_file((fs / "plain").c_str(), (fs / "old").c_str(), 0, 1, kKey));
  EXPECT_EQ(static_cast<long>(128 + (plain.size() + 15) / 16 * 16), file_size(fs / "old"));
}

double seconds_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs the in-place encryption in a child; kills it |after| seconds in
// (never, when negative) and waits for it.
void encrypt_in_child(const std::string &path, double after) {
  const pid_t child = fork();
  if (child == 0) _exit(aes_enc_dec_file(path.c_str(), path.c_str(), 0, 1, kKey) == 0 ? 0 : 1);
  if (after >= 0) {
    const struct timespec ts = {static_cast<time_t>(after),
                                static_cast<long>((after - static_cast<long>(after)) * 1e9)};
    nanosleep(&ts, nullptr);
    kill(child, SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

TEST(Killed, InPlaceEncryptionLeavesTheOriginalOrTheWholeContainer) {
  // On a tmpfs where there is one: the test is of what a reader sees after
  // the kill, not of the disk.
  TempDir dir(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  const std::string path = dir / "data";
  // Emulated AES is slow: a smaller file there still takes many chunks.
  const Bytes plain = pattern(std::getenv("VEXAN_UNDER_EMULATION") ? 4 << 20 : 24 << 20);
  put(dir / "plain", plain);
  ASSERT_EQ(0, aes_enc_dec_file((dir / "plain").c_str(), (dir / "expected").c_str(), 0, 1, kKey));
  const Bytes container = get(dir / "expected");

  // How long a whole run takes, measured as the killed runs start.
  double full = 0;
  for (int i = 0; i < 3; ++i) {
    put(path, plain);
    const double start = seconds_now();
    encrypt_in_child(path, -1);
    full += (seconds_now() - start) / 3;
    ASSERT_EQ(container, get(path));
  }

  std::mt19937 random(12345);
  std::uniform_real_distribution<double> moment(0, full * 1.3);
  int original = 0, complete = 0;
  for (int round = 0; round < 30; ++round) {
    put(path, plain);
    encrypt_in_child(path, moment(random));
    const Bytes now = get(path);
    if (now == plain)
      ++original;
    else if (now == container)
      ++complete;
    else
      FAIL() << "round " << round << ": the file is neither the original nor the container (" << now.size()
             << " bytes)";
  }
  // Killed processes leave their temporary file; nothing else appears.
  for (const std::string &name : names_in(dir.path())) {
    if (name != "data" && name != "plain" && name != "expected") {
      EXPECT_EQ(0u, name.rfind(".vexan-", 0)) << name;
    }
  }
  std::printf("killed runs: %d left the original, %d the container (a run takes %.3f s)\n", original,
              complete, full);
}

}  // namespace
