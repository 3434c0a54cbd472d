// The tool's signal cleanup racing a commit. A child process, with the
// tool's handlers installed, encrypts file after file to one name, a small
// one (one slot, no thread) and a large one (the stages on threads) in
// turns. Its progress report of the whole source tells the parent that a
// commit is about to start, and the parent sends SIGTERM right then, after
// a different number of calls each round. Wherever the signal lands (in the
// pipeline's threads, the commit, the next call's new temporary), the child
// dies of it, the name holds nothing or one of the two containers whole,
// and no temporary file is left. Under ThreadSanitizer (`make tsan`) a race
// report ends the child with an exit status instead, and fails the test.
#include "cipher/aes.h"
#include "container/container.h"
#include "testfiles.h"
#include "tools/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

const unsigned char kKey[16] = {'s', 'i', 'g', 'n', 'a', 'l', ' ', 'c',
                                'o', 'm', 'm', 'i', 't', ' ', 'k', '!'};

FILE *diag_sink() {
  static FILE *sink = std::fopen("/dev/null", "w");
  return sink;
}

int g_ready_fd = -1;

// The last report of a call: what is left is the commit.
void tell_when_whole(void *, uint64_t done, uint64_t total) {
  if (done == total && write(g_ready_fd, "c", 1) != 1) _exit(3);
}

[[noreturn]] void commit_for_ever(const std::string (&sources)[2], const std::string &out) {
  vexan::tool::install_signal_cleanup();
  vexan::Progress progress;
  progress.report = tell_when_whole;
  for (unsigned i = 0;; ++i) {
    if (!vexan::crypt_file(sources[i % 2].c_str(), out.c_str(), vexan::Direction::kEncrypt, kKey, diag_sink(),
                           &progress)
             .ok())
      _exit(2);
  }
}

TEST(SignalCleanup, RacingACommitLeavesNoTemporaryAndOldOrNew) {
  TempDir dir;
  const std::string sources[2] = {dir / "small", dir / "large"};
  put(sources[0], pattern(100));
  // More than three 1 MiB chunks: the stages overlap on a spare CPU.
  put(sources[1], pattern((4 << 20) + 7));
  Bytes containers[2];
  for (int i = 0; i < 2; ++i) {
    const std::string c = dir / ("expected" + std::to_string(i));
    ASSERT_TRUE(vexan::crypt_file(sources[i].c_str(), c.c_str(), vexan::Direction::kEncrypt, kKey,
                                  diag_sink(), nullptr)
                    .ok());
    containers[i] = get(c);
  }
  const std::string out = dir / "out";
  int none = 0, small = 0, large = 0;
  for (int round = 0; round < 12; ++round) {
    unlink(out.c_str());
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      g_ready_fd = ready[1];
      commit_for_ever(sources, out);
    }
    close(ready[1]);
    // One to four calls reach their commit before the signal.
    bool alive = true;
    for (int n = 0; alive && n < 1 + round % 4; ++n) {
      char c;
      alive = read(ready[0], &c, 1) == 1;
    }
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    close(ready[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << "round " << round << ": the child did not die of SIGTERM (status " << status
        << (WIFEXITED(status) ? ", exited " + std::to_string(WEXITSTATUS(status)) : std::string()) << ")";
    if (!exists(out)) {
      ++none;
    } else {
      const Bytes now = get(out);
      if (now == containers[0])
        ++small;
      else if (now == containers[1])
        ++large;
      else
        ADD_FAILURE() << "round " << round << ": the name holds neither container whole (" << now.size()
                      << " bytes)";
    }
    for (const std::string &name : names_in(dir.path())) {
      EXPECT_TRUE(name == "small" || name == "large" || name == "expected0" || name == "expected1" ||
                  name == "out")
          << "round " << round << ": left behind: " << name;
    }
  }
  std::printf("signalled commits: the name held nothing %d times, the small container %d, the large %d\n",
              none, small, large);
}

}  // namespace
