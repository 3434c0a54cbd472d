// The file pipelines from their public calls, at the sizes where their
// threads hand over (around whole 1 MiB chunks of the legacy container,
// whole 64 KiB segments of the sealed format, and the sizes from which a
// second thread is used), with progress reported: the bytes against a
// single-shot cipher, the reports counted; each on every CPU the test may
// use and again on one, where the stages take turns on the caller's thread.
// `make tsan` runs these under ThreadSanitizer, `make stress` again and
// again on two busy cores.
#include "cipher/aes.h"
#include "container/container.h"
#include "io/pipeline.h"
#include "io/stream.h"
#include "sealed/sealed.h"
#include "testfiles.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const unsigned char kKey[16] = {'p', 'i', 'p', 'e', 'l', 'i', 'n', 'e',
                                ' ', 'k', 'e', 'y', ' ', '1', '6', '!'};

struct Reports {
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  static void add(void *self, uint64_t done, uint64_t total) {
    static_cast<Reports *>(self)->seen.push_back({done, total});
  }
  vexan::Progress progress() {
    vexan::Progress p;
    p.report = add;
    p.context = this;
    return p;
  }
  // Reports rise to the whole |n|, each with the total |n|; there is one
  // at least when there was |work|.
  void expect_up_to(size_t n, bool work, const std::string &where) const {
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(n, seen[i].second) << where;
      if (i) {
        EXPECT_LT(seen[i - 1].first, seen[i].first) << where;
      }
    }
    if (work) {
      ASSERT_FALSE(seen.empty()) << where;
    }
    if (!seen.empty()) {
      EXPECT_EQ(n, seen.back().first) << where;
    }
  }
};

FILE *diag_sink() {
  static FILE *sink = std::fopen("/dev/null", "w");
  return sink;
}

constexpr size_t kChunk = vexan::kChunk;
constexpr size_t kSegment = vexan::sealed::kSegment;

// Each case runs on the CPUs the test was given (overlapped where there are
// two or more), and with the calling thread held to the first of them.
class ThreadedFiles : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, sched_getaffinity(0, sizeof given_, &given_));
    if (!GetParam()) {
      if (!vexan::spare_cpu()) GTEST_SKIP() << "one CPU only: the other case runs the turns";
      return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &given_)) continue;
      CPU_SET(cpu, &one);
      break;
    }
    if (sched_setaffinity(0, sizeof one, &one) != 0) GTEST_SKIP() << "the CPUs cannot be set here";
    pinned_ = true;
    ASSERT_FALSE(vexan::spare_cpu());
  }
  void TearDown() override {
    if (pinned_) sched_setaffinity(0, sizeof given_, &given_);
  }

 private:
  cpu_set_t given_;
  bool pinned_ = false;
};

INSTANTIATE_TEST_SUITE_P(Cpus, ThreadedFiles, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param) {
                           return param.param ? std::string("OneCpu") : std::string("AllCpus");
                         });

TEST_P(ThreadedFiles, LegacyContainerAroundChunkBoundaries) {
  TempDir d;
  for (size_t n :
       {size_t{0}, size_t{1}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk, 3 * kChunk + 17, 8 * kChunk}) {
    const std::string where = std::to_string(n) + " bytes";
    const Bytes plain = pattern(n);
    put(d / "plain", plain);
    Reports enc, dec;
    const vexan::Progress pe = enc.progress(), pd = dec.progress();
    ASSERT_TRUE(vexan::crypt_file((d / "plain").c_str(), (d / "c").c_str(), vexan::Direction::kEncrypt, kKey,
                                  diag_sink(), &pe)
                    .ok())
        << where;
    // The body is the whole plaintext through the cipher at once.
    Bytes body(vexan::round_to_block(n));
    ASSERT_TRUE(vexan::aes_cbc_encrypt(plain.data(), n, body.data(), kKey));
    const Bytes c = get(d / "c");
    ASSERT_EQ(128 + body.size(), c.size()) << where;
    EXPECT_TRUE(std::equal(body.begin(), body.end(), c.begin() + 128)) << where;
    enc.expect_up_to(n, n > 0, where + ", encrypting");
    ASSERT_TRUE(vexan::crypt_file((d / "c").c_str(), (d / "back").c_str(), vexan::Direction::kDecrypt, kKey,
                                  diag_sink(), &pd)
                    .ok())
        << where;
    EXPECT_EQ(plain, get(d / "back")) << where;
    dec.expect_up_to(c.size(), n > 0, where + ", decrypting");
  }
}

TEST_P(ThreadedFiles, SealedFilesAroundSegmentBoundaries) {
  TempDir d;
  for (size_t n : {size_t{0}, size_t{1}, kSegment - 1, kSegment, kSegment + 1, 4 * kSegment - 1, 4 * kSegment,
                   4 * kSegment + 1, 20 * kSegment + 3}) {
    const std::string where = std::to_string(n) + " bytes";
    const Bytes plain = pattern(n);
    put(d / "plain", plain);
    Reports seal, open;
    const vexan::Progress ps = seal.progress(), po = open.progress();
    ASSERT_TRUE(vexan::sealed::seal_file((d / "plain").c_str(), (d / "s").c_str(), kKey, &ps).ok()) << where;
    seal.expect_up_to(n, n > 0, where + ", sealing");
    ASSERT_TRUE(vexan::sealed::open_file((d / "s").c_str(), (d / "back").c_str(), kKey, &po).ok()) << where;
    EXPECT_EQ(plain, get(d / "back")) << where;
    open.expect_up_to(get(d / "s").size(), n > 0, where + ", opening");
  }
}

}  // namespace
