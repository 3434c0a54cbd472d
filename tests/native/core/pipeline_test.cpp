// The file pipeline's own order and failure rules, in turns and with the
// stages on threads: every slot reaches the last stage in order, a failing
// stage stops the run with its failure, and nothing waits for ever. Nothing
// here depends on how the threads are scheduled.
#include "io/pipeline.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

using vexan::Code;
using vexan::Error;
using vexan::Pipeline;
using vexan::Slot;
using vexan::Stage;

constexpr uint32_t kNever = ~uint32_t{0};

// A run of |chunks| numbered slots; |fail_at| is the chunk at which the
// stage named by |failing| fails (kNever: none does).
struct Chunks {
  uint32_t chunks;
  int failing;  // 0 reader, 1 caller, 2 writer
  uint32_t fail_at;
  uint32_t read = 0, written = 0;
  std::vector<uint32_t> out;  // the writer's only
};

Error read_stage(void *context, Slot &slot) {
  Chunks &r = *static_cast<Chunks *>(context);
  if (r.failing == 0 && r.read == r.fail_at) return vexan::fail(Code::kEndedEarly, vexan::Subject::kSource);
  const uint32_t n = r.read++;
  std::memcpy(slot.data(), &n, sizeof n);
  // A run of no chunks still has its (empty) last slot.
  slot.set(r.chunks == 0 ? 0 : sizeof n, r.read >= r.chunks);
  return Error{};
}

Error write_stage(void *context, Slot &slot) {
  Chunks &r = *static_cast<Chunks *>(context);
  if (r.failing == 2 && r.written == r.fail_at) return vexan::fail(Code::kWroteNothing);
  ++r.written;
  uint32_t n = 0;
  if (slot.len() == sizeof n) {
    std::memcpy(&n, slot.data(), sizeof n);
    r.out.push_back(n);
  }
  return Error{};
}

TEST(Pipeline, KeepsOrderAndStopsAtTheFirstFailure) {
  for (bool overlap : {false, true}) {
    for (uint32_t chunks : {0u, 1u, 2u, 3u, 4u, 9u}) {
      for (int failing : {-1, 0, 1, 2}) {
        for (uint32_t fail_at : {0u, 1u, 3u, 8u}) {
          if (failing < 0 && fail_at) continue;
          Chunks r{chunks, failing, failing < 0 ? kNever : fail_at, 0, 0, {}};
          const Stage stages[] = {{read_stage, &r}, {nullptr, nullptr}, {write_stage, &r}};
          Pipeline p(stages, 3);
          ASSERT_TRUE(p.start(16, overlap).ok());
          EXPECT_EQ(overlap, p.overlapped());
          uint32_t seen = 0;
          for (Slot slot = p.acquire(); slot; slot = p.acquire()) {
            if (failing == 1 && seen == fail_at) {
              p.fail(vexan::fail(Code::kCipherFailed));
              break;
            }
            ++seen;
            const bool last = slot.last();
            if (!p.pass(static_cast<Slot &&>(slot)).ok() || last) break;
          }
          const Error e = p.finish();
          const uint32_t slots = chunks ? chunks : 1;  // an empty run still has its last slot
          const Code expected[] = {Code::kEndedEarly, Code::kCipherFailed, Code::kWroteNothing};
          const bool fails = failing >= 0 && fail_at < slots;
          const std::string where = "overlap " + std::to_string(overlap) + ", " + std::to_string(chunks) +
                                    " chunks, stage " + std::to_string(failing) + " at " +
                                    std::to_string(fail_at);
          EXPECT_EQ(fails ? expected[failing] : Code::kOk, e.code) << where;
          // What was written is the chunks in order, all of them unless a
          // stage failed: then none from the failing one on, and all before
          // a failing writer's.
          const uint32_t upto = fails ? fail_at : chunks;
          ASSERT_LE(r.out.size(), upto) << where;
          if (!fails || failing == 2) {
            EXPECT_EQ(upto, r.out.size()) << where;
          }
          for (uint32_t i = 0; i < r.out.size(); ++i) EXPECT_EQ(i, r.out[i]) << where;
        }
      }
    }
  }
}

// The caller's stage first, as the sealed mode writes behind it: slots it
// hands on reach the writer in order, with what it set, and finish
// waits for all of them.
TEST(Pipeline, WritesBehindTheCallersStage) {
  for (bool overlap : {false, true}) {
    Chunks r{0, -1, kNever, 0, 0, {}};
    const Stage stages[] = {{nullptr, nullptr}, {write_stage, &r}};
    Pipeline p(stages, 2);
    ASSERT_TRUE(p.start(8, overlap).ok());
    for (uint32_t i = 0; i < 20; ++i) {
      Slot slot = p.acquire();
      ASSERT_TRUE(slot);
      std::memcpy(slot.data(), &i, sizeof i);
      slot.set(sizeof i, false);
      ASSERT_TRUE(p.pass(static_cast<Slot &&>(slot)).ok());
      // Handed on: the stage's own handle is empty.
      EXPECT_FALSE(slot);
      EXPECT_EQ(0u, slot.len());
    }
    ASSERT_TRUE(p.finish().ok());
    ASSERT_EQ(20u, r.out.size()) << overlap;
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(i, r.out[i]);
  }
}

// Without threads to be had (none, or only the first) the stages take
// turns, and the run is the same.
TEST(Pipeline, TakesTurnsWhenNoThreadCanBeHad) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user with no processes to spare";
  for (rlim_t processes : {1, 2}) {
    const pid_t child = fork();
    if (child == 0) {
      // This process for the user, and one thread at the most.
      const struct rlimit limit = {processes, processes};
      if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(5);
      Chunks r{9, -1, kNever, 0, 0, {}};
      const Stage stages[] = {{read_stage, &r}, {nullptr, nullptr}, {write_stage, &r}};
      Pipeline p(stages, 3);
      if (!p.start(16, true).ok() || p.overlapped()) _exit(2);
      for (Slot slot = p.acquire(); slot; slot = p.acquire()) {
        const bool last = slot.last();
        if (!p.pass(static_cast<Slot &&>(slot)).ok() || last) break;
      }
      if (!p.finish().ok() || r.out.size() != 9) _exit(3);
      for (uint32_t i = 0; i < 9; ++i)
        if (r.out[i] != i) _exit(4);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << processes << " processes";
  }
}

// A signal sent to the process is the caller's to handle: the stages'
// threads hold every signal but the program's own faults, and the caller's
// mask is what it was.
struct Masks {
  bool term_held = false, int_held = false, segv_held = true, seen = false;
};

Error mask_stage(void *context, Slot &slot) {
  Masks &m = *static_cast<Masks *>(context);
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  m.term_held = sigismember(&now, SIGTERM);
  m.int_held = sigismember(&now, SIGINT);
  m.segv_held = sigismember(&now, SIGSEGV);
  m.seen = true;
  slot.set(0, true);
  return Error{};
}

TEST(Pipeline, StageThreadsTakeNoSignal) {
  sigset_t term, before, after;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(0, pthread_sigmask(SIG_UNBLOCK, &term, &before));
  Masks m;
  const Stage stages[] = {{mask_stage, &m}, {nullptr, nullptr}};
  Pipeline p(stages, 2);
  ASSERT_TRUE(p.start(16, true).ok());
  ASSERT_TRUE(p.overlapped());
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  EXPECT_FALSE(sigismember(&after, SIGTERM)) << "the caller's mask was left changed";
  Slot slot = p.acquire();
  ASSERT_TRUE(slot);
  EXPECT_TRUE(p.pass(static_cast<Slot &&>(slot)).ok());
  EXPECT_TRUE(p.finish().ok());
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(m.seen);
  EXPECT_TRUE(m.term_held);
  EXPECT_TRUE(m.int_held);
  EXPECT_FALSE(m.segv_held);
}

}  // namespace
