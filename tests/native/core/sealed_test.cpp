// The sealed format's core, what the Lua specs cannot reach: progress
// reports, buffer bounds, a full file system, outputs that are not files.
#include "sealed/sealed.h"
#include "guarded.h"
#include "sealed/segments.h"
#include "testfiles.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

using vexan::Code;
namespace sealed = vexan::sealed;

const unsigned char kKey[16] = {'s', 'e', 'a', 'l', 'e', 'd', ' ', 'c',
                                'o', 'r', 'e', ' ', 'k', 'e', 'y', '!'};

struct Report {
  std::vector<uint64_t> done;
  uint64_t total = 0;
};

void record(void *context, uint64_t done, uint64_t total) {
  auto *r = static_cast<Report *>(context);
  r->done.push_back(done);
  r->total = total;
}

}  // namespace

TEST(SealedFile, ReportsProgressUpToTheWholeSource) {
  TempDir dir;
  const Bytes plain = pattern(3 * sealed::kSegment + 1234);
  put(dir / "plain", plain);
  for (bool seal : {true, false}) {
    Report r;
    vexan::Progress p;
    p.report = record;
    p.context = &r;
    const vexan::Error e =
        seal ? sealed::seal_file((dir / "plain").c_str(), (dir / "sealed").c_str(), kKey, &p)
             : sealed::open_file((dir / "sealed").c_str(), (dir / "back").c_str(), kKey, &p);
    ASSERT_TRUE(e.ok()) << vexan::error_message(e);
    const uint64_t size = static_cast<uint64_t>(file_size(dir / (seal ? "plain" : "sealed")));
    ASSERT_EQ(4u, r.done.size()) << (seal ? "seal" : "open");
    for (size_t i = 1; i < r.done.size(); ++i) EXPECT_LT(r.done[i - 1], r.done[i]);
    EXPECT_EQ(size, r.done.back());
    EXPECT_EQ(size, r.total);
  }
  EXPECT_EQ(plain, get(dir / "back"));
}

TEST(SealedString, StaysWithinItsBuffers) {
  for (size_t n : {size_t{0}, size_t{1}, sealed::kSegment, sealed::kSegment + 1}) {
    Guarded plain(n), out(sealed::sealed_length(n));
    for (size_t i = 0; i < n; ++i) plain.data()[i] = static_cast<unsigned char>(i);
    ASSERT_TRUE(sealed::seal(kKey, {}, plain.data(), n, out.data()).ok());
    Guarded back(out.size());
    size_t len = 0;
    ASSERT_TRUE(sealed::open(kKey, {}, out.data(), out.size(), back.data(), &len).ok());
    ASSERT_EQ(n, len);
    EXPECT_EQ(0, std::memcmp(plain.data(), back.data(), n));
    // Every prefix fails, and reads nothing beyond itself.
    for (size_t cut : {size_t{0}, size_t{6}, size_t{55}, size_t{56}, out.size() - 1}) {
      Guarded part(cut);
      std::memcpy(part.data(), out.data(), cut);
      EXPECT_FALSE(sealed::open(kKey, {}, part.data(), cut, back.data(), &len).ok()) << cut;
    }
  }
}

TEST(SealedString, LengthsThatDoNotFitAreRefused) {
  EXPECT_EQ(0u, sealed::sealed_length(SIZE_MAX));
  EXPECT_EQ(0u, sealed::sealed_length(SIZE_MAX - sealed::kHeaderLen));
  EXPECT_EQ(sealed::kHeaderLen + sealed::kTagLen, sealed::sealed_length(0));
}

TEST(SealedFile, WritesInPlaceToDevicesAndPipes) {
  TempDir dir;
  put(dir / "plain", pattern(100000));
  ASSERT_TRUE(sealed::seal_file((dir / "plain").c_str(), "/dev/null", kKey).ok());
  ASSERT_TRUE(sealed::seal_file((dir / "plain").c_str(), (dir / "sealed").c_str(), kKey).ok());
  ASSERT_TRUE(sealed::open_file((dir / "sealed").c_str(), "/dev/null", kKey).ok());
  // A directory is no source.
  const vexan::Error e = sealed::seal_file(dir.path().c_str(), (dir / "x").c_str(), kKey);
  EXPECT_EQ(Code::kSystem, e.code);
  EXPECT_EQ(vexan::Subject::kSource, e.subject);
  EXPECT_FALSE(exists(dir / "x"));
}

TEST(SealedFile, FullFileSystemFailsWithTheDestinationAsItWas) {
  TempDir dir;
  if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  TempDir outside;
  put(outside / "plain", pattern(700000));
  put(dir / "old", pattern(10));
  // Room for one copy, not for a second beside the first.
  ASSERT_TRUE(sealed::seal_file((outside / "plain").c_str(), (dir / "sealed").c_str(), kKey).ok());
  vexan::Error e = sealed::seal_file((outside / "plain").c_str(), (dir / "old").c_str(), kKey);
  EXPECT_EQ(Code::kSystem, e.code);
  EXPECT_EQ(ENOSPC, e.sys);
  EXPECT_EQ(pattern(10), get(dir / "old"));
  e = sealed::open_file((dir / "sealed").c_str(), (dir / "old").c_str(), kKey);
  EXPECT_EQ(ENOSPC, e.sys);
  EXPECT_EQ(pattern(10), get(dir / "old"));
  std::system(("ls -A '" + dir.path() + "' > '" + (outside / "list") + "'").c_str());
  const Bytes list = get(outside / "list");
  EXPECT_EQ("old\nsealed\n", std::string(list.begin(), list.end()));
  umount(dir.path().c_str());
}

TEST(SealedFile, PassphraseHeadersAskingTooMuchOfScryptAreRefused) {
  TempDir dir;
  put(dir / "plain", pattern(1000));
  sealed::Passphrase p;
  const char pass[] = "a passphrase";
  p.bytes = reinterpret_cast<const unsigned char *>(pass);
  p.len = sizeof pass - 1;
  p.log2_n = 10;
  ASSERT_TRUE(sealed::seal_file((dir / "plain").c_str(), (dir / "sealed").c_str(), p).ok());
  ASSERT_TRUE(sealed::open_file((dir / "sealed").c_str(), (dir / "back").c_str(), p).ok());
  EXPECT_EQ(pattern(1000), get(dir / "back"));
  // log2(N) 30 would take 128 GiB with r = 8 and 19 half a GiB, 0 is no
  // scrypt at all; r and p of 0 neither; the defaults' N and r with p of
  // 255 take their 16 MiB but 255 times their work (minutes on a small
  // device). Each is refused before any work, and nothing is written.
  const Bytes good = get(dir / "sealed");
  const std::pair<size_t, unsigned char> none{0, 0};
  for (auto [at, value, also] : {std::tuple{size_t{8}, 30, none},
                                 {8, 0, none},
                                 {9, 0, none},
                                 {10, 0, none},
                                 {8, 19, none},
                                 {10, 255, std::pair<size_t, unsigned char>{8, 14}}}) {
    Bytes bad = good;
    bad[at] = static_cast<unsigned char>(value);
    if (also.first) bad[also.first] = also.second;
    put(dir / "bad", bad);
    const vexan::Error e = sealed::open_file((dir / "bad").c_str(), (dir / "out").c_str(), p);
    EXPECT_EQ(Code::kUnsupported, e.code) << "byte " << at << " = " << int{value};
    EXPECT_FALSE(exists(dir / "out"));
  }
  p.log2_n = 30;
  EXPECT_EQ(Code::kUnsupported, sealed::seal_file((dir / "plain").c_str(), (dir / "x").c_str(), p).code);
  EXPECT_FALSE(exists(dir / "x"));
  // The bound itself: 32 times the defaults' work is allowed, a p past it
  // is not. (Seconds of scrypt: not where every instruction is emulated.)
  p.log2_n = 14;
  p.p = 33;
  EXPECT_EQ(Code::kUnsupported, sealed::seal_file((dir / "plain").c_str(), (dir / "x").c_str(), p).code);
  if (!std::getenv("VEXAN_UNDER_EMULATION")) {
    p.p = 32;
    ASSERT_TRUE(sealed::seal_file((dir / "plain").c_str(), (dir / "most").c_str(), p).ok());
    ASSERT_TRUE(sealed::open_file((dir / "most").c_str(), (dir / "back").c_str(), p).ok());
    EXPECT_EQ(pattern(1000), get(dir / "back"));
  }
  p.p = 1;
  // A key for a passphrase's message, and a passphrase for a key's.
  EXPECT_EQ(Code::kNeedsPassphrase,
            sealed::open_file((dir / "sealed").c_str(), (dir / "out").c_str(), kKey).code);
  ASSERT_TRUE(sealed::seal_file((dir / "plain").c_str(), (dir / "keyed").c_str(), kKey).ok());
  EXPECT_EQ(Code::kNeedsKey, sealed::open_file((dir / "keyed").c_str(), (dir / "out").c_str(), p).code);
}

// The segment walk on its own, as a format with its own header and payload
// key uses it: the sealed bytes from a descriptor that delivers in small
// pieces are those of memory, they open back from both, and what ends the
// payload early or alters it is told apart.
TEST(Segments, WalkMemoryAndDescriptorsAlike) {
  const unsigned char key[sealed::kPayloadKeyLen] = {7, 1, 2, 3};
  sealed::SegmentCipher sealer, opener;
  ASSERT_TRUE(sealer.begin(key, true).ok());
  ASSERT_TRUE(opener.begin(key, false).ok());
  const size_t seg = sealed::kSegment;
  for (size_t n : {size_t{0}, size_t{1}, seg - 1, seg, seg + 1, 2 * seg, 2 * seg + 5}) {
    const Bytes plain = pattern(n);
    Bytes out(sealed::sealed_length(n) - sealed::kHeaderLen);
    sealed::MemorySource mem(plain.data(), n);
    sealed::MemorySink sink(out.data());
    ASSERT_TRUE(sealed::seal_segments(sealer, mem, sink).ok());
    ASSERT_EQ(out.size(), sink.written()) << n;
    // The same plaintext through a pipe, a few bytes per write.
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const pid_t child = fork();
    if (child == 0) {
      ::close(fds[0]);
      for (size_t at = 0; at < n; at += 1000)
        if (write(fds[1], plain.data() + at, n - at < 1000 ? n - at : 1000) < 0) _exit(1);
      _exit(0);
    }
    ::close(fds[1]);
    Bytes again(out.size());
    {
      sealed::FdSource piped(fds[0], true);
      sealed::MemorySink sink2(again.data());
      ASSERT_TRUE(sealed::seal_segments(sealer, piped, sink2).ok());
    }
    ::close(fds[0]);
    waitpid(child, nullptr, 0);
    // Fresh nonces come from the header, not the walk: the same key seals
    // the same bytes.
    EXPECT_EQ(out, again) << n;
    Bytes back(out.size());
    sealed::MemorySource in(out.data(), out.size());
    sealed::MemorySink to(back.data());
    ASSERT_TRUE(sealed::open_segments(opener, in, to).ok()) << n;
    back.resize(to.written());
    EXPECT_EQ(plain, back) << n;
  }
  // Two segments, the second empty and last: something this walk never
  // seals, accepted unless the format says otherwise.
  Bytes two(2 * sealed::kTagLen + seg);
  const Bytes plain = pattern(seg);
  ASSERT_TRUE(sealer.seal(0, false, plain.data(), seg, two.data()).ok());
  ASSERT_TRUE(sealer.seal(1, true, nullptr, 0, two.data() + seg + sealed::kTagLen).ok());
  Bytes back(two.size());
  struct Case {
    size_t len;   // of |two| given to the walk
    size_t flip;  // a byte to alter, or SIZE_MAX
    bool strict;  // the empty-last rule
    Code expected;
  };
  for (const Case &c : {Case{two.size(), SIZE_MAX, false, Code::kOk},
                        {two.size(), SIZE_MAX, true, Code::kForged},
                        {seg + sealed::kTagLen, SIZE_MAX, false, Code::kCutShort},
                        {seg + sealed::kTagLen + 3, SIZE_MAX, false, Code::kCutShort},
                        {two.size(), 5, false, Code::kForged},
                        {two.size(), two.size() - 1, false, Code::kForged},
                        {0, SIZE_MAX, false, Code::kCutShort}}) {
    Bytes in = two;
    if (c.flip != SIZE_MAX) in[c.flip] ^= 1;
    sealed::MemorySource src(in.data(), c.len);
    sealed::MemorySink to(back.data());
    sealed::OpenRules rules;
    rules.empty_last_only_first = c.strict;
    EXPECT_EQ(c.expected, sealed::open_segments(opener, src, to, nullptr, rules).code)
        << c.len << " " << c.flip << " " << c.strict;
  }
}
