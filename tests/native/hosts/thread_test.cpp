// Eight threads, each with a Lua state of its own, call every function of
// the module in a loop and check every result, while four more threads call
// the exported functions directly. Run under ThreadSanitizer by make tsan.
#include "vexan.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <gtest/gtest.h>
#include <unistd.h>

extern "C" int luaopen_vexan_box(lua_State *L);

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sixteen characters, the same key the Lua scripts spell out; the terminating zero is not part of
// the AES key.
const char kKey[] = "0123456789abcdef";
// Workers only count failures here; the tests read the total after joining them. It is not reset
// between tests, so a failure in one also shows in those that run after it.
std::atomic<int> g_errors{0};

// Each Lua thread runs this script; it raises on the first wrong result.
const char kScript[] = R"(
local vexan, dir, rounds = ...
local key = "0123456789abcdef"
local n, e, d = vexan.gen_keys()
assert(#n == 256 and e == "010001")
local f = assert(io.open(dir .. "/plain", "wb"))
f:write(string.rep("thread data\0", 5000))
f:close()
for i = 1, rounds do
  local p = "message " .. i .. string.rep("x", i % 40)
  local c = vexan.aes_enc(p, key)
  assert(vexan.aes_dec(c, key) == p, "aes")
  local r = vexan.encrypt(p, n, e)
  assert(vexan.decrypt(r, n, e, d) == p, "rsa")
  assert(vexan.aes_enc_file(dir .. "/plain", dir .. "/enc", "1", key), "enc file")
  assert(vexan.aes_dec_file(dir .. "/enc", dir .. "/dec", "1", key), "dec file")
  local a, b = io.open(dir .. "/plain", "rb"), io.open(dir .. "/dec", "rb")
  assert(a:read("*a") == b:read("*a"), "file round trip")
  a:close() b:close()
end
)";

std::string make_dir() {
  // mkdtemp replaces the X's in place, so this must be a writable array; the string returned is a
  // copy that outlives it.
  char tmpl[] = "/tmp/vexan-thread-XXXXXX";
  return mkdtemp(tmpl);
}

// The Lua state and the directory belong to this thread alone, so the fixed file names in the
// script cannot collide and what the threads share is inside the module and the libraries.
void lua_thread(int rounds) {
  const std::string dir = make_dir();
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, kScript) != 0) {
    ++g_errors;
    return;
  }
  // The compiled chunk already lies on the stack. The opened module, the directory and the round
  // count go above it, in the order the script's first line unpacks them.
  lua_pushcfunction(L, luaopen_vexan);
  lua_call(L, 0, 1);
  lua_pushstring(L, dir.c_str());
  lua_pushinteger(L, rounds);
  // A failed assert in the script ends up here and ends this thread's rounds, so it counts once.
  // The message goes to stderr because the test sends stdout to /dev/null.
  if (lua_pcall(L, 3, 0, 0) != 0) {
    std::fprintf(stderr, "lua thread: %s\n", lua_tostring(L, -1));
    ++g_errors;
  }
  lua_close(L);
  std::system(("rm -rf '" + dir + "'").c_str());
}

void native_thread(int rounds) {
  const std::string dir = make_dir();
  // 100000 bytes are exactly 6250 AES blocks, so rounding up to a block adds nothing and one size
  // fits all three buffers.
  std::vector<unsigned char> plain(100000), ct(100000), back(100000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7);
  const auto *key = reinterpret_cast<const unsigned char *>(kKey);
  for (int i = 0; i < rounds; ++i) {
    if (aes_enc(plain.data(), 100000, ct.data(), key) != 0 ||
        aes_dec(ct.data(), 100000, back.data(), key) != 0 || back != plain)
      ++g_errors;
    const std::string src = dir + "/p", enc = dir + "/e", dec = dir + "/d";
    if (writefile(src.c_str(), plain.data(), 100000) != 0 ||
        aes_enc_dec_file(src.c_str(), enc.c_str(), 0, 1, kKey) != 0 ||
        aes_enc_dec_file(enc.c_str(), dec.c_str(), 1, 1, kKey) != 0) {
      // After a failed step the decrypted file may be absent or left from the previous round, so
      // it is not compared.
      ++g_errors;
      continue;
    }
    int size = 0;
    unsigned char *got = readfile(dec.c_str(), &size);
    // The size is checked before memcmp, which would otherwise read past a shorter result.
    if (!got || size != 100000 || std::memcmp(got, plain.data(), 100000) != 0) ++g_errors;
    std::free(got);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

TEST(Threads, EveryFunctionFromManyThreadsAtOnce) {
  // Decryption prints diagnostic lines; keep them out of the test log.
  std::fflush(stdout);
  // Descriptor 1 belongs to the whole process: it is redirected before any thread starts and
  // restored only after all have been joined.
  const int saved = dup(1);
  ASSERT_NE(nullptr, std::freopen("/dev/null", "w", stdout));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back(lua_thread, 100);
  for (int i = 0; i < 4; ++i) threads.emplace_back(native_thread, 100);
  for (std::thread &t : threads) t.join();
  // Text still buffered must go to /dev/null before descriptor 1 is the test log again.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(0, g_errors.load());
}

TEST(Threads, LargeFilesStreamThroughOverlappingStages) {
  // Files of several chunks go through the reader and writer threads of
  // the container; four such calls run at once.
  std::fflush(stdout);
  const int saved = dup(1);
  ASSERT_NE(nullptr, std::freopen("/dev/null", "w", stdout));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      const std::string dir = make_dir();
      // The 7 bytes past 5 MiB leave the last AES block partly filled.
      std::vector<unsigned char> plain(5 * 1048576 + 7);
      // The i / 7 term stretches the pattern's period from 256 bytes to 896. That has a factor of
      // 7, so chunks of a power-of-two size differ from one another, and two written in the wrong
      // order would fail the comparison.
      for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 31 + i / 7);
      const std::string src = dir + "/p", enc = dir + "/e", dec = dir + "/d";
      for (int round = 0; round < 3; ++round) {
        int size = 0;
        // Set afresh each round: when an earlier step fails, readfile is not reached and the free
        // below gets null.
        unsigned char *got = nullptr;
        if (writefile(src.c_str(), plain.data(), static_cast<int>(plain.size())) != 0 ||
            aes_enc_dec_file(src.c_str(), enc.c_str(), 0, 1, kKey) != 0 ||
            aes_enc_dec_file(enc.c_str(), dec.c_str(), 1, 1, kKey) != 0 ||
            !(got = readfile(dec.c_str(), &size)) || size != static_cast<int>(plain.size()) ||
            std::memcmp(got, plain.data(), plain.size()) != 0)
          ++g_errors;
        std::free(got);
      }
      std::system(("rm -rf '" + dir + "'").c_str());
    });
  }
  for (std::thread &t : threads) t.join();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(0, g_errors.load());
}

namespace {

// The sealed format from threads that all start at once: the first calls
// race to fetch its algorithms. The file, of several segments, goes
// through each call's writing thread.
const char kBoxScript[] = R"(
local box, dir, rounds = ...
local key = "0123456789abcdef"
local f = assert(io.open(dir .. "/plain", "wb"))
f:write(string.rep("sealed thread data\0", 20000))
f:close()
for i = 1, rounds do
  local p = "message " .. i .. string.rep("\0", i % 40)
  assert(box.open(box.seal(p, key, "ctx"), key, "ctx") == p, "string")
  assert(box.seal_file(dir .. "/plain", dir .. "/sealed", key), "seal file")
  assert(box.open_file(dir .. "/sealed", dir .. "/back", key), "open file")
  local a, b = io.open(dir .. "/plain", "rb"), io.open(dir .. "/back", "rb")
  assert(a:read("*a") == b:read("*a"), "file round trip")
  a:close() b:close()
end
)";

void box_thread(std::atomic<bool> *go, int rounds) {
  const std::string dir = make_dir();
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, kBoxScript) != 0) {
    ++g_errors;
    return;
  }
  // Spinning lets the threads go on almost together. The state and the compiled script are ready
  // by now, so opening the module and the first seal fall into the race.
  while (!go->load()) {
  }
  lua_pushcfunction(L, luaopen_vexan_box);
  lua_call(L, 0, 1);
  lua_pushstring(L, dir.c_str());
  lua_pushinteger(L, rounds);
  if (lua_pcall(L, 3, 0, 0) != 0) {
    std::fprintf(stderr, "box thread: %s\n", lua_tostring(L, -1));
    ++g_errors;
  }
  lua_close(L);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

TEST(Threads, SealedFromManyThreadsAtOnce) {
  // Threads hold a pointer to this flag, so it must outlive them; the joins below ensure that.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back(box_thread, &go, 30);
  // Set only once all eight threads exist; one that reaches its wait later passes straight
  // through. Without this the joins would never return.
  go = true;
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(0, g_errors.load());
}
