// Allocation failure injection, in the manner of SQLite's and OpenSSL's own
// tests. Every Lua function (run under lua_pcall in a state whose allocator
// can fail) and every exported function is run again and again while the
// k-th allocation of one allocator fails, for k = 1, 2, ... until a run
// completes without reaching k. The three allocators a call uses are covered
// separately: malloc/calloc/realloc (the module's own buffers and libc's, by
// interposing them in this executable), OpenSSL's (CRYPTO_set_mem_functions)
// and Lua's (lua_newstate). Each run must end in success with the right
// result, in the specified failure (no results, -1), or in a Lua memory
// error, and must leave no block behind.
//
// The same bookkeeping checks that secrets are wiped: a block that is
// released while still holding the key, the plaintext or the private
// exponent (as OpenSSL holds it, or as the text gen_keys made of it) is
// reported, whoever frees it: the module, OpenSSL, or Lua's collector. Only
// Lua strings are exempt: a result or an argument is the caller's value.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "vexan.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int luaopen_vexan_box(lua_State *L);

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

#ifdef __UCLIBC__
// uClibc exports only __libc_malloc and __libc_free of its allocator (its
// own calloc and realloc call the interposed malloc and free): calloc is
// built on them here, realloc below, where the old block's size is known.
extern "C" void *__libc_calloc(size_t n, size_t size) {
  if (size != 0 && n > static_cast<size_t>(-1) / size) return nullptr;
  void *p = __libc_malloc(n * size);
  if (p) std::memset(p, 0, n * size);
  return p;
}
#endif

namespace {

enum Arena { kLibc, kOpenSsl, kLua, kArenas };
const char *const kArenaNames[kArenas] = {"malloc", "openssl", "lua"};

struct Injector {
  long fail_at = 0;  // 0: never fail
  long count = 0;
  bool injected = false;
};
Injector g_inject[kArenas];
// Only allocations made inside the call under test count; the host's own
// (argument vectors, paths) never fail.
bool g_armed = false;
struct Armed {
  Armed() { g_armed = true; }
  ~Armed() { g_armed = false; }
};

// The module's I/O threads allocate too: the table takes a lock that itself
// needs no allocation.
std::atomic_flag g_table_lock = ATOMIC_FLAG_INIT;
struct TableLock {
  TableLock() {
    while (g_table_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~TableLock() { g_table_lock.clear(std::memory_order_release); }
};

// Live blocks per arena, in an allocation-free open-addressing table.
struct Block {
  void *ptr;
  size_t size;
  int arena;
  const char *file;  // where OpenSSL allocated it
  int line;
  long serial;
  bool counted;  // false for OpenSSL's own, see owned_by_openssl
};
long g_serial = 0;
constexpr size_t kSlots = 1 << 20;
Block g_blocks[kSlots];
long g_live[kArenas];

// Inside OpenSSL's key generation (the host wraps RSA_generate_key_ex).
bool g_in_keygen = false;

// Blocks that are OpenSSL's to keep or to lose, not the module's, and so
// not counted as left behind: the text of an error, which OpenSSL keeps in
// its per-thread state for reuse; and what key generation allocates and
// does not hand over in the key object (OpenSSL 3.5 loses a copy of a prime
// when an allocation inside it fails). The key object itself, and anything
// the module allocates, stays counted.
bool owned_by_openssl(int arena, const char *file) {
  return arena == kOpenSsl && (g_in_keygen || (file && std::strstr(file, "crypto/err/")));
}

size_t slot_of(void *p) {
  size_t h = reinterpret_cast<uintptr_t>(p) >> 4;
  return (h * 0x9E3779B97F4A7C15ull) & (kSlots - 1);
}

void remember(void *p, size_t size, int arena, const char *file = nullptr, int line = 0) {
  TableLock lock;
  size_t i = slot_of(p);
  while (g_blocks[i].ptr && g_blocks[i].ptr != reinterpret_cast<void *>(1)) i = (i + 1) & (kSlots - 1);
  const bool counted = !owned_by_openssl(arena, file);
  g_blocks[i] = Block{p, size, arena, file, line, ++g_serial, counted};
  if (counted) ++g_live[arena];
}

Block *find(void *p) {
  for (size_t i = slot_of(p);; i = (i + 1) & (kSlots - 1)) {
    if (!g_blocks[i].ptr) return nullptr;
    if (g_blocks[i].ptr == p) return &g_blocks[i];
  }
}

bool should_fail(int arena) {
  Injector &in = g_inject[arena];
  if (!g_armed || in.fail_at == 0 || in.injected) return false;
  if (++in.count < in.fail_at) return false;
  in.injected = true;
  return true;
}

// Secrets: byte strings that must not be found in a block when it is freed.
// The last is a stretch of the text of the private exponent that gen_keys
// made most recently, filled in (without allocating) as the key is made.
std::vector<std::string> g_secrets;
const char *const kSecretNames[] = {
    "the key",          "the plaintext",   "the private exponent", "the text of a generated private exponent",
    "the signing seed", "the age identity"};
constexpr size_t kPlaintextSecret = 1, kGeneratedSecret = 3;
constexpr size_t kGeneratedTextLen = 32;
bool g_generated_known = false;
long g_secret_hits = 0;

// A Lua string object: the type tag after the collector's next pointer
// (the same place in 5.1 to 5.4, long and short strings alike).
bool is_lua_string(const Block &b) {
  return b.size > sizeof(void *) &&
         (static_cast<const unsigned char *>(b.ptr)[sizeof(void *)] & 0x0F) == LUA_TSTRING;
}

void check_wiped(const Block &b) {
  // The module's and OpenSSL's blocks while the call under test runs; Lua's
  // whenever the collector frees them, which is mostly after the call.
  if (b.arena == kLua ? is_lua_string(b) : !g_armed) return;
  const auto *p = static_cast<const unsigned char *>(b.ptr);
  for (size_t i = 0; i < g_secrets.size(); ++i) {
    if (i == kGeneratedSecret && !g_generated_known) continue;
    // OpenSSL's own working memory is OpenSSL's to wipe (1.1.1 built without
    // assembler leaves intermediate values of the private-key operation in
    // a freed exponentiation buffer); what this module hands it, the key and
    // the private exponent, must be wiped whoever frees it.
    if (b.arena == kOpenSsl && i == kPlaintextSecret) continue;
    const std::string &s = g_secrets[i];
    if (b.size >= s.size() && memmem(p, b.size, s.data(), s.size())) {
      ++g_secret_hits;
      std::fprintf(stderr, "%s left in a freed %s block of %zu bytes (allocated at %s:%d)\n", kSecretNames[i],
                   kArenaNames[b.arena], b.size, b.file ? b.file : "?", b.line);
    }
  }
}

void forget(void *p) {
  TableLock lock;
  Block *b = find(p);
  if (!b) return;
  check_wiped(*b);
  if (b->counted) --g_live[b->arena];
  b->ptr = reinterpret_cast<void *>(1);  // tombstone
}

// Drops a block that realloc moved or resized, without a secret scan: its
// bytes live on in the new block.
void untrack(void *p) {
  TableLock lock;
  if (Block *b = find(p)) {
    if (b->counted) --g_live[b->arena];
    b->ptr = reinterpret_cast<void *>(1);
  }
}

// New blocks are filled, so that bytes left by an earlier owner of the
// memory (a Lua string holding the key, say) are never taken for a secret
// that this block's owner failed to wipe.
void *filled(void *p, size_t from, size_t to) {
  if (p && to > from) std::memset(static_cast<unsigned char *>(p) + from, 0xA5, to - from);
  return p;
}

// The C library's realloc of a block of |old_size| bytes (n > 0).
void *libc_realloc(void *old, size_t old_size, size_t n) {
#ifdef __UCLIBC__
  void *p = __libc_malloc(n);
  if (p && old) {
    std::memcpy(p, old, old_size < n ? old_size : n);
    __libc_free(old);
  }
  return p;
#else
  (void)old_size;
  return __libc_realloc(old, n);
#endif
}

size_t tracked_size(void *p) {
  TableLock lock;
  const Block *b = p ? find(p) : nullptr;
  return b ? b->size : 0;
}

// malloc and realloc for the interposed and the OpenSSL allocator alike.
void *tracked_malloc(int arena, size_t n, const char *file = nullptr, int line = 0) {
  if (should_fail(arena)) return nullptr;
  void *p = filled(__libc_malloc(n), 0, n);
  if (p) remember(p, n, arena, file, line);
  return p;
}

void *tracked_realloc(int arena, void *old, size_t n, const char *file = nullptr, int line = 0) {
  if (should_fail(arena)) return nullptr;
  const size_t old_size = tracked_size(old);
  void *p = libc_realloc(old, old_size, n);
  if (!p) return nullptr;
  if (old) untrack(old);
  filled(p, old_size, n);
  remember(p, n, arena, file, line);
  return p;
}

void *openssl_malloc(size_t n, const char *file, int line) { return tracked_malloc(kOpenSsl, n, file, line); }

void *openssl_realloc(void *old, size_t n, const char *file, int line) {
  return tracked_realloc(kOpenSsl, old, n, file, line);
}

void openssl_free(void *p, const char *, int) {
  if (!p) return;
  forget(p);
  __libc_free(p);
}

void *lua_alloc(void *, void *ptr, size_t osize, size_t nsize) {
  if (nsize == 0) {
    if (ptr) {
      forget(ptr);
      __libc_free(ptr);
    }
    return nullptr;
  }
  // Lua relies on shrinking never failing.
  if (nsize > osize && should_fail(kLua)) return nullptr;
  if (ptr) untrack(ptr);
  void *p = libc_realloc(ptr, osize, nsize);
  if (p)
    remember(p, nsize, kLua);
  else if (ptr)
    remember(ptr, osize, kLua);
  return p;
}

}  // namespace

// The module's key generation, wrapped (ld --wrap, for a shared and a static
// libcrypto alike): notes a stretch of the text that BN_bn2hex will make of
// the new d (whole bytes from the middle, so the leading digits do not
// matter), with no allocation of its own.
extern "C" int __real_RSA_generate_key_ex(RSA *rsa, int bits, BIGNUM *e, BN_GENCB *cb);
extern "C" int __wrap_RSA_generate_key_ex(RSA *rsa, int bits, BIGNUM *e, BN_GENCB *cb) {
  g_in_keygen = true;
  const int rc = __real_RSA_generate_key_ex(rsa, bits, e, cb);
  g_in_keygen = false;
  const BIGNUM *d = RSA_get0_d(rsa);
  unsigned char bytes[1024];
  if (rc == 1 && !g_secrets.empty() && BN_num_bytes(d) <= static_cast<int>(sizeof bytes) &&
      BN_num_bytes(d) >= 48) {
    BN_bn2bin(d, bytes);
    static const char digits[] = "0123456789ABCDEF";
    std::string &text = g_secrets[kGeneratedSecret];
    for (size_t i = 0; i < kGeneratedTextLen / 2; ++i) {
      text[2 * i] = digits[bytes[16 + i] >> 4];
      text[2 * i + 1] = digits[bytes[16 + i] & 15];
    }
    g_generated_known = true;
    OPENSSL_cleanse(bytes, sizeof bytes);
  }
  return rc;
}

// Interposed for the whole process: the module's own buffers, libc's (FILE
// objects) and everything else that is not OpenSSL's or Lua's.
extern "C" void *malloc(size_t n) { return tracked_malloc(kLibc, n); }

extern "C" void *calloc(size_t n, size_t size) {
  if (should_fail(kLibc)) return nullptr;
  void *p = __libc_calloc(n, size);
  if (p) remember(p, n * size, kLibc);
  return p;
}

extern "C" void *realloc(void *old, size_t n) { return tracked_realloc(kLibc, old, n); }

extern "C" void free(void *p) {
  if (!p) return;
  forget(p);
  __libc_free(p);
}

namespace {

const char kKey[] = "K3y-M4rk3r-16byt";
const char kPlain[] = "PLAINTEXT-MARKER-that-must-be-wiped";
std::string g_dir;

std::string path(const char *name) { return g_dir + "/" + name; }

std::string read_file(const std::string &p) {
  std::string out;
  if (FILE *f = std::fopen(p.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

void write_file(const std::string &p, const std::string &data) {
  FILE *f = std::fopen(p.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

enum class Outcome { kSuccess, kFailure, kMemoryError, kWrong };

struct Case {
  const char *name;
  std::function<void()> prepare;  // outside the counted region
  std::function<Outcome()> run;
};

lua_State *g_L;
int g_module_ref, g_box_ref;

// Calls module[name](args...), vexan's or (|ref| g_box_ref) vexan.box's,
// under lua_pcall; |check| judges the results. No results, or nil and a
// reason (vexan.box), is a failure.
Outcome lua_call_in(int ref, const char *name, const std::vector<std::string> &args,
                    const std::function<bool(lua_State *, int)> &check) {
  lua_State *L = g_L;
  const int base = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  lua_getfield(L, -1, name);
  lua_remove(L, -2);
  for (const std::string &a : args) lua_pushlstring(L, a.data(), a.size());
  int status;
  {
    Armed armed;
    status = lua_pcall(L, static_cast<int>(args.size()), LUA_MULTRET, 0);
  }
  Outcome out;
  if (status == LUA_ERRMEM) {
    out = Outcome::kMemoryError;
  } else if (status != 0) {
    std::fprintf(stderr, "%s raised: %s\n", name, lua_tostring(L, -1));
    out = Outcome::kWrong;
  } else {
    const int results = lua_gettop(L) - base;
    out = results == 0 || (results == 2 && lua_isnil(L, -2)) ? Outcome::kFailure
          : check(L, results)                                ? Outcome::kSuccess
                                                             : Outcome::kWrong;
  }
  lua_settop(L, base);
  return out;
}

Outcome lua_call_checked(const char *name, const std::vector<std::string> &args,
                         const std::function<bool(lua_State *, int)> &check) {
  return lua_call_in(g_module_ref, name, args, check);
}

Outcome status_of(int rc) {
  return rc == 0 ? Outcome::kSuccess : rc == -1 ? Outcome::kFailure : Outcome::kWrong;
}

// The sealed format's Lua functions: a text and a file sealed before
// anything is counted are opened, and new ones sealed (and then opened
// outside the count).
template <typename Prepare, typename IsString>
void add_box_cases(std::vector<Case> *cases, Prepare restore_plain, IsString is_string) {
  const std::string plain_file = path("plain"), sealed_file = path("sealed");
  std::string sealed_text;
  lua_call_in(g_box_ref, "seal", {kPlain, kKey}, [&](lua_State *L, int) {
    sealed_text = lua_tostring(L, -1);
    return true;
  });
  lua_call_in(g_box_ref, "seal_file", {plain_file, sealed_file, kKey}, [](lua_State *, int) { return true; });
  const std::string sealed_bytes = read_file(sealed_file);
  auto restore = [=] {
    restore_plain();
    write_file(sealed_file, sealed_bytes);
  };
  // Opens |text| or the file |sealed| outside the count.
  auto opens_uncounted = [](const std::function<Outcome()> &open) {
    Injector saved[kArenas];
    std::memcpy(saved, g_inject, sizeof saved);
    for (Injector &i : g_inject) i.fail_at = 0;
    const bool ok = open() == Outcome::kSuccess;
    std::memcpy(g_inject, saved, sizeof saved);
    return ok;
  };
  cases->push_back({"box.seal", [] {},
                    [=] {
                      return lua_call_in(g_box_ref, "seal", {kPlain, kKey}, [=](lua_State *L, int r) {
                        if (r != 1) return false;
                        const std::string text = lua_tostring(L, -1);
                        return opens_uncounted([&] {
                          return lua_call_in(g_box_ref, "open", {text, kKey}, [=](lua_State *L2, int r2) {
                            return is_string(L2, r2, kPlain);
                          });
                        });
                      });
                    }});
  cases->push_back({"box.open", [] {},
                    [=] {
                      return lua_call_in(g_box_ref, "open", {sealed_text, kKey},
                                         [=](lua_State *L, int r) { return is_string(L, r, kPlain); });
                    }});
  // The key as 32 hex digits and a line end, as a key file holds it: the
  // bytes they stand for are a secret of the call's own.
  std::string hex_key;
  for (const unsigned char c : std::string(kKey, 16)) {
    static const char kDigits[] = "0123456789abcdef";
    hex_key += kDigits[c >> 4];
    hex_key += kDigits[c & 15];
  }
  hex_key += '\n';
  cases->push_back({"box.open, hex key", [] {},
                    [=] {
                      return lua_call_in(g_box_ref, "open", {sealed_text, hex_key},
                                         [=](lua_State *L, int r) { return is_string(L, r, kPlain); });
                    }});
  cases->push_back({"box.open, wrong key", [] {},
                    [=] {
                      // Failing is its success: nil and the reason.
                      lua_State *L = g_L;
                      const int base = lua_gettop(L);
                      lua_rawgeti(L, LUA_REGISTRYINDEX, g_box_ref);
                      lua_getfield(L, -1, "open");
                      lua_remove(L, -2);
                      lua_pushlstring(L, sealed_text.data(), sealed_text.size());
                      lua_pushstring(L, "wrong key 16 byt");
                      int status;
                      {
                        Armed armed;
                        status = lua_pcall(L, 2, 2, 0);
                      }
                      Outcome o = status == LUA_ERRMEM ? Outcome::kMemoryError
                                  : status == 0 && lua_isnil(L, -2) && lua_isstring(L, -1) &&
                                          std::strcmp(lua_tostring(L, -1), "wrong key") == 0
                                      ? Outcome::kSuccess
                                  : status == 0 && lua_isnil(L, -2) ? Outcome::kFailure
                                                                    : Outcome::kWrong;
                      lua_settop(L, base);
                      return o;
                    }});
  cases->push_back({"box.seal_file", restore, [=] {
                      const std::string out = path("out");
                      Outcome o =
                          lua_call_in(g_box_ref, "seal_file", {plain_file, out, kKey},
                                      [](lua_State *L, int r) { return r == 1 && lua_toboolean(L, -1); });
                      if (o == Outcome::kSuccess && !opens_uncounted([&] {
                            return lua_call_in(g_box_ref, "open_file", {out, path("back"), kKey},
                                               [](lua_State *, int) { return true; });
                          }))
                        return Outcome::kWrong;
                      if (o == Outcome::kSuccess && read_file(path("back")) != read_file(plain_file))
                        return Outcome::kWrong;
                      return o;
                    }});
  cases->push_back({"box.open_file", restore, [=] {
                      const std::string out = path("out");
                      unlink(out.c_str());
                      Outcome o =
                          lua_call_in(g_box_ref, "open_file", {sealed_file, out, kKey},
                                      [](lua_State *L, int r) { return r == 1 && lua_toboolean(L, -1); });
                      if (o == Outcome::kSuccess && read_file(out) != read_file(plain_file))
                        return Outcome::kWrong;
                      // A failed call leaves no destination.
                      struct stat st;
                      if (o != Outcome::kSuccess && stat(out.c_str(), &st) == 0) return Outcome::kWrong;
                      return o;
                    }});
  cases->push_back({"box.new_key", [] {},
                    [] {
                      return lua_call_in(g_box_ref, "new_key", {}, [](lua_State *L, int r) {
                        size_t len = 0;
                        return r == 1 && lua_tolstring(L, -1, &len) && len == 16;
                      });
                    }});
}

// RFC 8032's first test key as a signify secret key file, and its public
// key: the seed is one of the secrets scanned for.
const char kSignSecret[] =
    "untrusted comment: fault host\n"
    "RWRCSwAAAAAAAAAAAAAAAAAAAAAAAAAASulvySzYtIBmdXp6a2V5IZ1hsZ3v/"
    "VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g11qYAYKxCrfVS/"
    "7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n";
const char kSignPublic[] = "RWRmdXp6a2V5IddamAGCsQq31Uv+08lkBzoO4XLz2qYjJa8CGmj3B1Ea";
const unsigned char kSignSeed[32] = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                     0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                     0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};

// The signature functions: a text signed by each call is verified outside
// the count; the verifying calls check texts signed before anything is
// counted.
template <typename Prepare>
void add_sign_cases(std::vector<Case> *cases, Prepare restore_plain) {
  const std::string plain_file = path("plain");
  std::string signed_text, signed_file;
  lua_call_in(g_box_ref, "sign", {kPlain, kSignSecret, "tc"}, [&](lua_State *L, int) {
    signed_text = lua_tostring(L, -1);
    return true;
  });
  lua_call_in(g_box_ref, "sign_file", {plain_file, kSignSecret}, [&](lua_State *L, int) {
    signed_file = lua_tostring(L, -1);
    return true;
  });
  auto verified = [](lua_State *L, int r) { return r == 3 && lua_toboolean(L, -3); };
  // Verifies |sig| over |subject| (a path with |file|) outside the count.
  auto verifies_uncounted = [=](const std::string &subject, const std::string &sig, bool file) {
    Injector saved[kArenas];
    std::memcpy(saved, g_inject, sizeof saved);
    for (Injector &i : g_inject) i.fail_at = 0;
    const bool ok = lua_call_in(g_box_ref, file ? "verify_file" : "verify", {subject, sig, kSignPublic},
                                verified) == Outcome::kSuccess;
    std::memcpy(g_inject, saved, sizeof saved);
    return ok;
  };
  cases->push_back({"box.sign", [] {},
                    [=] {
                      return lua_call_in(
                          g_box_ref, "sign", {kPlain, kSignSecret, "tc"}, [=](lua_State *L, int r) {
                            return r == 1 && verifies_uncounted(kPlain, lua_tostring(L, -1), false);
                          });
                    }});
  cases->push_back({"box.sign_file", restore_plain, [=] {
                      return lua_call_in(
                          g_box_ref, "sign_file", {plain_file, kSignSecret}, [=](lua_State *L, int r) {
                            return r == 1 && verifies_uncounted(plain_file, lua_tostring(L, -1), true);
                          });
                    }});
  cases->push_back({"box.verify", [] {},
                    [=] {
                      return lua_call_in(g_box_ref, "verify", {kPlain, signed_text, kSignPublic}, verified);
                    }});
  cases->push_back(
      {"box.verify_file", restore_plain, [=] {
         return lua_call_in(g_box_ref, "verify_file", {plain_file, signed_file, kSignPublic}, verified);
       }});
  cases->push_back(
      {"box.sign_keygen", [] {},
       [] { return lua_call_in(g_box_ref, "sign_keygen", {}, [](lua_State *, int r) { return r == 2; }); }});
}

// An age identity whose 32 secret bytes are one of the secrets scanned
// for, and its recipient.
const char kAgeSecret[] = "fault host: an age identity (32)";
const char kAgeIdentity[] = "AGE-SECRET-KEY-1VESH2MR5YP5X7UM58GSXZM3QV9NK2GRFV3JKUARFW3UJQ2PNXG5SA468RJ";
const char kAgeRecipient[] = "age1k6s4clm5hne6h6059fqnysd4glkv8mpr4cljmp7zrey2d7867c8qqw6ml7";

// The age functions: what each sealing call makes is opened outside the
// count; the opening calls open a text and a file sealed before anything
// is counted.
template <typename Prepare>
void add_age_cases(std::vector<Case> *cases, Prepare restore_plain) {
  const std::string plain_file = path("plain"), sealed_file = path("age");
  std::string sealed_text;
  lua_call_in(g_box_ref, "seal_to", {kPlain, kAgeRecipient}, [&](lua_State *L, int) {
    sealed_text = lua_tostring(L, -1);
    return true;
  });
  lua_call_in(g_box_ref, "seal_file_to", {plain_file, sealed_file, kAgeRecipient},
              [](lua_State *, int) { return true; });
  const std::string sealed_bytes = read_file(sealed_file);
  auto restore = [=] {
    restore_plain();
    write_file(sealed_file, sealed_bytes);
  };
  auto opens_uncounted = [](const std::string &text) {
    Injector saved[kArenas];
    std::memcpy(saved, g_inject, sizeof saved);
    for (Injector &i : g_inject) i.fail_at = 0;
    const bool ok = lua_call_in(g_box_ref, "open_with", {text, kAgeIdentity}, [](lua_State *L, int r) {
                      size_t len = 0;
                      const char *s = lua_tolstring(L, -1, &len);
                      return r == 1 && s && std::string(s, len) == kPlain;
                    }) == Outcome::kSuccess;
    std::memcpy(g_inject, saved, sizeof saved);
    return ok;
  };
  cases->push_back({"box.seal_to", [] {},
                    [=] {
                      return lua_call_in(g_box_ref, "seal_to", {kPlain, kAgeRecipient},
                                         [=](lua_State *L, int r) {
                                           return r == 1 && opens_uncounted(lua_tostring(L, -1));
                                         });
                    }});
  cases->push_back({"box.open_with", [] {},
                    [=] {
                      return lua_call_in(g_box_ref, "open_with", {sealed_text, kAgeIdentity},
                                         [](lua_State *L, int r) {
                                           size_t len = 0;
                                           const char *s = lua_tolstring(L, -1, &len);
                                           return r == 1 && s && std::string(s, len) == kPlain;
                                         });
                    }});
  cases->push_back({"box.open_file_with", restore, [=] {
                      const std::string out = path("out");
                      unlink(out.c_str());
                      Outcome o =
                          lua_call_in(g_box_ref, "open_file_with", {sealed_file, out, kAgeIdentity},
                                      [](lua_State *L, int r) { return r == 1 && lua_toboolean(L, -1); });
                      if (o == Outcome::kSuccess && read_file(out) != read_file(plain_file))
                        return Outcome::kWrong;
                      struct stat st;
                      if (o != Outcome::kSuccess && stat(out.c_str(), &st) == 0) return Outcome::kWrong;
                      return o;
                    }});
  cases->push_back(
      {"box.age_keygen", [] {},
       [] { return lua_call_in(g_box_ref, "age_keygen", {}, [](lua_State *, int r) { return r == 2; }); }});
}

std::vector<Case> make_cases(const std::string &n, const std::string &e, const std::string &d) {
  std::vector<Case> cases;
  const std::string plain_file = path("plain"), enc_file = path("enc"), key_file = path("key");
  const std::string expected_container = read_file(enc_file);
  auto restore_plain = [=] {
    write_file(plain_file, std::string(kPlain) + std::string(1100000, 'x'));
    write_file(key_file, kKey);
    write_file(enc_file, expected_container);
  };
  std::string hex_expected;
  {
    unsigned char ct[48];
    aes_enc(reinterpret_cast<const unsigned char *>(kPlain), sizeof kPlain - 1, ct,
            reinterpret_cast<const unsigned char *>(kKey));
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char b : ct) hex_expected += {digits[b >> 4], digits[b & 15]};
  }
  auto is_string = [](lua_State *L, int results, const std::string &want) {
    size_t len = 0;
    const char *s = lua_tolstring(L, -results, &len);
    return results == 1 && s && std::string(s, len) == want;
  };

  cases.push_back({"lua aes_enc", [] {},
                   [=] {
                     return lua_call_checked("aes_enc", {kPlain, kKey}, [=](lua_State *L, int r) {
                       return is_string(L, r, hex_expected);
                     });
                   }});
  cases.push_back({"lua aes_dec", [] {},
                   [=] {
                     return lua_call_checked("aes_dec", {hex_expected, kKey},
                                             [=](lua_State *L, int r) { return is_string(L, r, kPlain); });
                   }});
  cases.push_back({"lua aes_enc_file", restore_plain, [=] {
                     Outcome o = lua_call_checked("aes_enc_file", {plain_file, path("out"), "1", kKey},
                                                  [=](lua_State *L, int r) { return is_string(L, r, kKey); });
                     if (o == Outcome::kSuccess && read_file(path("out")) != expected_container)
                       return Outcome::kWrong;
                     return o;
                   }});
  cases.push_back({"lua aes_dec_file (key file)", restore_plain, [=] {
                     Outcome o =
                         lua_call_checked("aes_dec_file", {enc_file, path("out"), "0", key_file},
                                          [=](lua_State *L, int r) { return is_string(L, r, key_file); });
                     if (o == Outcome::kSuccess && read_file(path("out")) != read_file(plain_file))
                       return Outcome::kWrong;
                     return o;
                   }});
  cases.push_back({"lua gen_keys", [] {},
                   [] {
                     return lua_call_checked("gen_keys", {}, [](lua_State *L, int r) {
                       return r == 3 && std::strlen(lua_tostring(L, -3)) == 256 &&
                              std::string(lua_tostring(L, -2)) == "010001";
                     });
                   }});
  cases.push_back({"lua encrypt", [] {},
                   [=] {
                     return lua_call_checked("encrypt", {kPlain, n, e}, [=](lua_State *L, int r) {
                       if (r != 1) return false;
                       const std::string c = lua_tostring(L, -1);
                       // Decrypting it again here is outside the counted call.
                       Injector saved[kArenas];
                       std::memcpy(saved, g_inject, sizeof saved);
                       for (Injector &i : g_inject) i.fail_at = 0;
                       const bool ok = lua_call_checked("decrypt", {c, n, e, d}, [&](lua_State *L2, int r2) {
                                         return is_string(L2, r2, kPlain);
                                       }) == Outcome::kSuccess;
                       std::memcpy(g_inject, saved, sizeof saved);
                       return ok;
                     });
                   }});
  std::string rsa_ct;
  lua_call_checked("encrypt", {kPlain, n, e}, [&](lua_State *L, int) {
    rsa_ct = lua_tostring(L, -1);
    return true;
  });
  cases.push_back({"lua decrypt", [] {},
                   [=] {
                     return lua_call_checked("decrypt", {rsa_ct, n, e, d},
                                             [=](lua_State *L, int r) { return is_string(L, r, kPlain); });
                   }});
  cases.push_back({"aes_enc", [] {},
                   [=] {
                     unsigned char ct[48];
                     Armed armed;
                     const int rc =
                         aes_enc(reinterpret_cast<const unsigned char *>(kPlain), sizeof kPlain - 1, ct,
                                 reinterpret_cast<const unsigned char *>(kKey));
                     OPENSSL_cleanse(ct, sizeof ct);
                     return status_of(rc);
                   }});
  cases.push_back({"aes_dec", [] {},
                   [=] {
                     unsigned char pt[48] = {0};
                     Armed armed;
                     const int rc = aes_dec(pt, 48, pt, reinterpret_cast<const unsigned char *>(kKey));
                     OPENSSL_cleanse(pt, sizeof pt);
                     return status_of(rc);
                   }});
  cases.push_back({"readfile", restore_plain, [=] {
                     int size = 0;
                     unsigned char *buf;
                     {
                       Armed armed;
                       buf = readfile(key_file.c_str(), &size);
                     }
                     if (!buf) return Outcome::kFailure;
                     const bool ok = size == 16 && std::memcmp(buf, kKey, 16) == 0;
                     OPENSSL_cleanse(buf, static_cast<size_t>(size));
                     std::free(buf);
                     return ok ? Outcome::kSuccess : Outcome::kWrong;
                   }});
  cases.push_back({"writefile", [] {},
                   [=] {
                     const std::string w = path("w");
                     Armed armed;
                     return status_of(
                         writefile(w.c_str(), reinterpret_cast<const unsigned char *>("abc"), 3));
                   }});
  cases.push_back({"aes_enc_dec_file decrypt", restore_plain, [=] {
                     const std::string out = path("out");
                     int rc;
                     {
                       Armed armed;
                       rc = aes_enc_dec_file(enc_file.c_str(), out.c_str(), 1, 1, kKey);
                     }
                     if (rc == 0 && read_file(path("out")) != read_file(plain_file)) return Outcome::kWrong;
                     return status_of(rc);
                   }});
  cases.push_back({"aes_enc_dec_file onto itself", restore_plain, [=] {
                     int rc;
                     {
                       Armed armed;
                       rc = aes_enc_dec_file(plain_file.c_str(), plain_file.c_str(), 0, 0, key_file.c_str());
                     }
                     if (rc == 0 && read_file(plain_file) != expected_container) return Outcome::kWrong;
                     return status_of(rc);
                   }});
  add_box_cases(&cases, restore_plain, is_string);
  add_sign_cases(&cases, restore_plain);
  add_age_cases(&cases, restore_plain);
  return cases;
}

void dump_since(long serial) {
  for (const Block &b : g_blocks)
    if (b.ptr && b.ptr != reinterpret_cast<void *>(1) && b.serial > serial && b.counted)
      std::fprintf(stderr, "  left: %s block of %zu bytes from %s:%d\n", kArenaNames[b.arena], b.size,
                   b.file ? b.file : "?", b.line);
}

// Two full cycles: a userdata with a __gc is finalised in the first and
// freed (and so scanned) in the second.
long collect_and_count(int arena) {
  lua_gc(g_L, LUA_GCCOLLECT, 0);
  lua_gc(g_L, LUA_GCCOLLECT, 0);
  return g_live[arena];
}

}  // namespace

int main() {
  // Before OpenSSL's first allocation.
  if (!CRYPTO_set_mem_functions(openssl_malloc, openssl_realloc, openssl_free)) {
    std::fprintf(stderr, "CRYPTO_set_mem_functions failed\n");
    return 1;
  }
  // The module's diagnostic lines go to standard output; the report goes to
  // standard error.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  char tmpl[] = "/tmp/vexan-faults-XXXXXX";
  g_dir = mkdtemp(tmpl);
  g_L = lua_newstate(lua_alloc, nullptr);
  lua_pushcfunction(g_L, luaopen_vexan);
  lua_call(g_L, 0, 1);
  g_module_ref = luaL_ref(g_L, LUA_REGISTRYINDEX);
  lua_pushcfunction(g_L, luaopen_vexan_box);
  lua_call(g_L, 0, 1);
  g_box_ref = luaL_ref(g_L, LUA_REGISTRYINDEX);

  // A key pair and a reference container, made before anything is counted.
  std::string n, e, d;
  lua_call_checked("gen_keys", {}, [&](lua_State *L, int) {
    n = lua_tostring(L, -3);
    e = lua_tostring(L, -2);
    d = lua_tostring(L, -1);
    return true;
  });
  write_file(path("plain"), std::string(kPlain) + std::string(1100000, 'x'));
  write_file(path("key"), kKey);
  aes_enc_dec_file(path("plain").c_str(), path("enc").c_str(), 0, 1, kKey);
  // Leave OpenSSL's per-thread error state allocated, as a first failure would.
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, 1);
  EVP_CIPHER_CTX_free(ctx);
  ERR_clear_error();

  // The private exponent as OpenSSL holds it in memory: little-endian limbs.
  BIGNUM *dbn = nullptr;
  BN_hex2bn(&dbn, d.c_str());
  std::vector<unsigned char> dbytes(static_cast<size_t>(BN_num_bytes(dbn)));
  BN_bn2bin(dbn, dbytes.data());
  BN_clear_free(dbn);
  std::string d_limbs(dbytes.rbegin(), dbytes.rbegin() + 16);
  g_secrets = {std::string(kKey, 16),
               std::string(kPlain, 16),
               d_limbs,
               std::string(kGeneratedTextLen, '?'),
               std::string(reinterpret_cast<const char *>(kSignSeed), sizeof kSignSeed),
               std::string(kAgeSecret, sizeof kAgeSecret - 1)};

  int failures = 0;
  for (Case &c : make_cases(n, e, d)) {
    // One clean run first: whatever a first call allocates for good
    // (stdout's buffer, OpenSSL's tables) is not a leak of later runs.
    c.prepare();
    if (c.run() != Outcome::kSuccess) {
      std::fprintf(stderr, "FAIL %s: does not succeed without injected failures\n", c.name);
      ++failures;
      continue;
    }
    std::fprintf(stderr, "%-30s", c.name);
    for (int arena = 0; arena < kArenas; ++arena) {
      long runs = 0;
      for (long k = 1;; k = k < 400 ? k + 1 : k + k / 8) {
        c.prepare();
        const long secrets_before = g_secret_hits;
        const long before_libc = collect_and_count(kLibc), before_ossl = g_live[kOpenSsl];
        const long serial_before = g_serial;
        g_inject[arena] = Injector{k, 0, false};
        const Outcome o = c.run();
        const bool injected = g_inject[arena].injected;
        g_inject[arena] = Injector{};
        ++runs;
        const long leaked_libc = collect_and_count(kLibc) - before_libc,
                   leaked_ossl = g_live[kOpenSsl] - before_ossl;
        const bool outcome_ok = o == Outcome::kSuccess || (injected && o == Outcome::kFailure) ||
                                (injected && arena == kLua && o == Outcome::kMemoryError);
        // Whatever failed, nothing stale is left for the caller's next
        // OpenSSL call to trip over.
        const unsigned long queued = ERR_peek_error();
        ERR_clear_error();
        if (!outcome_ok || leaked_libc || leaked_ossl || g_secret_hits != secrets_before || queued) {
          std::fprintf(stderr,
                       "FAIL %s: %s allocation %ld: outcome %d, leaked %ld malloc and %ld openssl blocks, "
                       "error queue %s\n",
                       c.name, kArenaNames[arena], k, static_cast<int>(o), leaked_libc, leaked_ossl,
                       queued ? ERR_error_string(queued, nullptr) : "empty");
          dump_since(serial_before);
          ++failures;
          break;
        }
        if (!injected) break;
      }
      std::fprintf(stderr, " %s:%ld", kArenaNames[arena], runs);
    }
    std::fprintf(stderr, "\n");
  }
  const long hits_before_close = g_secret_hits;
  lua_close(g_L);
  if (g_secret_hits != hits_before_close) {
    std::fprintf(stderr, "FAIL: secrets in blocks freed by lua_close\n");
    ++failures;
  }
  if (g_live[kLua] != 0) {
    std::fprintf(stderr, "FAIL: %ld Lua blocks left after lua_close\n", g_live[kLua]);
    ++failures;
  }
  std::system(("rm -rf '" + g_dir + "'").c_str());
  std::fprintf(stderr, "%s\n",
               failures ? "FAILED" : "all runs ended as specified, with nothing leaked or left unwiped");
  return failures ? 1 : 0;
}
