// The module's kept work buffer holds no secret after a call that put one
// there; and a Lua error raised while aes_dec pushes its result (here by a finalizer
// that the push's garbage collection step runs) skips the release of the
// module's buffer, which then holds the plaintext. The next call must wipe
// it, however deep it is made and from whichever thread: memory is scanned
// for the plaintext before and after.
#include "cipher/aes.h"
#include "cipher/aes_hex.h"
#include "cipher/hex.h"
#include "lua/lua_api.h"
#include "vexan.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kKey[] = "0123456789abcdef";
constexpr unsigned char kMask = 0x5A;
constexpr size_t kMarkerLen = 16;

// Counts the places in the heap (every writable mapping but the stack, which
// holds what OpenSSL's block functions left below the frames that ran them)
// that hold the marker, kept masked so that the scan does not find its own
// pattern.
size_t count_marker(const unsigned char (&masked)[kMarkerLen]) {
  FILE *maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return 0;
  size_t hits = 0;
  char line[512];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long from = 0, to = 0;
    char perms[5] = {0};
    if (std::sscanf(line, "%lx-%lx %4s", &from, &to, perms) != 3 || std::strncmp(perms, "rw", 2) != 0 ||
        std::strstr(line, "[stack"))
      continue;
    const auto *p = reinterpret_cast<const unsigned char *>(from);
    for (size_t i = 0; i + kMarkerLen <= to - from; ++i) {
      if ((p[i] ^ kMask) != masked[0]) continue;
      size_t k = 1;
      while (k < kMarkerLen && (p[i + k] ^ kMask) == masked[k]) ++k;
      if (k == kMarkerLen) ++hits;
    }
  }
  std::fclose(maps);
  return hits;
}

// Every step of the collector a full cycle, so that the push's step runs
// the pending finalizer; the finalizer raises while |armed|. Then the
// module is called again, as |next_call| says, and the memory scanned.
const char kScript[] = R"(
local vexan, hex, key, next_call, scan = ...
local armed = false
local function bomb()
  if armed then error("finalizer raised", 0) end
end
local function raise_in_push()
  collectgarbage("setpause", 0)
  collectgarbage("setstepmul", 1000000)
  local o = newproxy and newproxy(true) or setmetatable({}, { __gc = bomb })
  if newproxy then getmetatable(o).__gc = bomb end
  o = nil
  armed = true
  local ok, err = pcall(vexan.aes_dec, hex, key)
  armed = false
  collectgarbage("setpause", 200)
  collectgarbage("setstepmul", 200)
  return ok, err
end
local ok, err
if next_call == "after a raise on a coroutine" then
  ok, err = coroutine.wrap(raise_in_push)()
else
  ok, err = raise_in_push()
end
-- 5.2 and 5.3 wrap the finalizer's error in a message of their own.
if ok or not tostring(err):find("finalizer raised", 1, true) then return "no raise", tostring(err) end
collectgarbage()
collectgarbage()
local before = scan()
if next_call == "deeper, from a pcall'd function" then
  assert(select(2, pcall(function() return vexan.aes_enc("next call", key) end)))
else
  assert(vexan.aes_enc("next call", key))
end
collectgarbage()
collectgarbage()
return before, scan()
)";

unsigned char g_masked[kMarkerLen];

int scan(lua_State *L) {
  lua_pushinteger(L, static_cast<lua_Integer>(count_marker(g_masked)));
  return 1;
}

TEST(WipeAfterRaise, NextCallWipesWhatARaisingPushLeft) {
  for (const char *next_call :
       {"direct", "deeper, from a pcall'd function", "after a raise on a coroutine"}) {
    SCOPED_TRACE(next_call);
    // 6,000 bytes of plaintext: a random marker with no zero byte, again
    // and again; only its ciphertext reaches Lua.
    unsigned char marker[kMarkerLen];
    ASSERT_EQ(1, RAND_bytes(marker, sizeof marker));
    std::vector<unsigned char> plain(6000);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = marker[i % kMarkerLen] | 1;
    for (size_t i = 0; i < kMarkerLen; ++i) g_masked[i] = (marker[i] | 1) ^ kMask;
    std::vector<char> hex(vexan::aes_hex_encrypt_room(plain.size()));
    size_t digits = 0;
    ASSERT_TRUE(vexan::aes_hex_encrypt(plain.data(), plain.size(),
                                       reinterpret_cast<const unsigned char *>(kKey), hex.data(), &digits));
    std::memset(plain.data(), 0, plain.size());
    std::memset(marker, 0, sizeof marker);
    ASSERT_EQ(0u, count_marker(g_masked));

    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    ASSERT_EQ(0, luaL_loadstring(L, kScript));
    lua_pushcfunction(L, luaopen_vexan);
    lua_call(L, 0, 1);
    lua_pushlstring(L, hex.data(), digits);
    lua_pushstring(L, kKey);
    lua_pushstring(L, next_call);
    lua_pushcfunction(L, scan);
    ASSERT_EQ(0, lua_pcall(L, 5, 2, 0)) << lua_tostring(L, -1);
    if (lua_isstring(L, -2) && !lua_isnumber(L, -2)) {
      const std::string why = lua_tostring(L, -1);
      lua_close(L);
      GTEST_SKIP() << "this Lua does not propagate an error from a finalizer: " << why;
    }
    // Lua 5.1 and 5.2 collect before a push copies the string, 5.3 after:
    // there the result, unreachable, holds copies too, which the heap keeps
    // until reused. The module's buffer holds one copy per marker in the
    // plaintext, and must hold none after the next call.
    const auto in_buffer = static_cast<lua_Integer>(plain.size() / kMarkerLen);
    const lua_Integer before = lua_tointeger(L, -2), after = lua_tointeger(L, -1);
    EXPECT_GE(before, in_buffer) << "the raise left no plaintext to wipe: the test proves nothing";
    EXPECT_LE(after, before - in_buffer)
        << "the module's buffer still holds the plaintext after the next call";
    lua_close(L);
  }
}

// The module's kept buffer: the first upvalue of each of its functions.
const vexan::Scratch *kept_buffer(lua_State *L) {
  lua_getglobal(L, "vexan");
  lua_getfield(L, -1, "aes_dec");
  const char *name = lua_getupvalue(L, -1, 1);
  const auto *s = name ? static_cast<const vexan::Scratch *>(lua_touserdata(L, -1)) : nullptr;
  lua_pop(L, name ? 3 : 2);
  return s;
}

bool holds(const vexan::Scratch *s, const std::string &piece) {
  return s->data && std::search(s->data, s->data + s->size, piece.begin(), piece.end()) != s->data + s->size;
}

// Each call that puts a secret into the module's buffer, made as a script
// sees it: the buffer is scanned for the secret once the call returned.
TEST(WorkBuffer, HoldsNoSecretAfterACall) {
  // A plaintext whose first zero byte ends the string aes_dec returns: the
  // bytes after it were deciphered into the buffer too.
  const std::string hidden = "after the zero byte, 0123456789";
  const std::string plain = std::string("seen\0", 5) + hidden + std::string(64, 'x') + hidden;
  std::vector<unsigned char> cipher(vexan::round_to_block(plain.size()));
  ASSERT_TRUE(vexan::aes_cbc_encrypt(reinterpret_cast<const unsigned char *>(plain.data()), plain.size(),
                                     cipher.data(), reinterpret_cast<const unsigned char *>(kKey)));
  std::vector<char> hex(2 * cipher.size() + 1);
  vexan::bytes_to_hex(cipher.data(), cipher.size(), hex.data());

  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  lua_pushcfunction(L, luaopen_vexan);
  lua_call(L, 0, 1);
  lua_setglobal(L, "vexan");
  lua_pushlstring(L, hex.data(), 2 * cipher.size());
  lua_setglobal(L, "hex");
  lua_pushstring(L, kKey);
  lua_setglobal(L, "key");
  struct Row {
    const char *what;
    // A script that makes the call and returns the secret to look for.
    const char *script;
  };
  const Row rows[] = {
      {"aes_dec", "assert(vexan.aes_dec(hex, key) == 'seen') return hidden"},
      {"gen_keys", "local n, e, d = vexan.gen_keys() assert(d) return d:sub(-48)"},
      {"decrypt",
       "local n, e, d = vexan.gen_keys() local m = 'a message only decrypt shows, 0123456789' "
       "assert(vexan.decrypt(vexan.encrypt(m, n, e), n, e, d) == m) return m"},
  };
  lua_pushlstring(L, hidden.data(), hidden.size());
  lua_setglobal(L, "hidden");
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(0, luaL_loadstring(L, row.script)) << lua_tostring(L, -1);
    ASSERT_EQ(0, lua_pcall(L, 0, 1, 0)) << lua_tostring(L, -1);
    const std::string secret = lua_tostring(L, -1);
    lua_pop(L, 1);
    const vexan::Scratch *s = kept_buffer(L);
    ASSERT_NE(nullptr, s);
    EXPECT_FALSE(s->busy);
    EXPECT_FALSE(holds(s, secret.substr(0, 24))) << "the module's buffer still holds the secret";
  }
  // Fewer than 32 digits: a whole block is deciphered all the same, and all
  // of it goes, not only the bytes of the result.
  const char short_hex[] = "00112233445566778899aabbccddee";
  unsigned char cipher15[15], block[16];
  vexan::hex_to_bytes(short_hex, 30, cipher15);
  ASSERT_TRUE(vexan::aes_cbc_decrypt(cipher15, 15, block, reinterpret_cast<const unsigned char *>(kKey)));
  ASSERT_NE(0, block[15]) << "a byte past the result to look for";
  lua_pushstring(L, short_hex);
  lua_setglobal(L, "short");
  ASSERT_EQ(0, luaL_dostring(L, "vexan.aes_dec(short, key)")) << lua_tostring(L, -1);
  const vexan::Scratch *s = kept_buffer(L);
  ASSERT_NE(nullptr, s);
  ASSERT_GE(s->size, 16u);
  EXPECT_EQ(16, std::count(s->data, s->data + 16, 0)) << "the block past a short result is kept";
  lua_close(L);
}

}  // namespace
