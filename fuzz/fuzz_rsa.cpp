// The Lua RSA functions with arbitrary hex texts for the ciphertext and the
// key numbers, each mixed with the numbers of a real key so that inputs reach
// past the key checks. Results are nil or well-formed; under the real key an
// encryption decrypts back.
#include "fuzz_common.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string g_n, g_e, g_d;
constexpr size_t kMaxField = 300;  // hex digits: keeps one input fast

bool call(lua_State *L, const char *name, const std::vector<std::string> &args, std::string *result) {
  lua_getglobal(L, "vexan");
  lua_getfield(L, -1, name);
  for (const std::string &a : args) lua_pushlstring(L, a.data(), a.size());
  FUZZ_CHECK(lua_pcall(L, static_cast<int>(args.size()), 1, 0) == 0);
  const bool got = !lua_isnil(L, -1);
  if (got) {
    FUZZ_CHECK(lua_type(L, -1) == LUA_TSTRING);
    size_t len = 0;
    const char *s = lua_tolstring(L, -1, &len);
    result->assign(s, len);
  }
  lua_settop(L, 0);
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  lua_State *L = fuzz::lua_with_module();
  lua_getglobal(L, "vexan");
  lua_getfield(L, -1, "gen_keys");
  if (lua_pcall(L, 0, 3, 0) != 0) std::abort();
  g_n = lua_tostring(L, -3);
  g_e = lua_tostring(L, -2);
  g_d = lua_tostring(L, -1);
  lua_settop(L, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const unsigned mix = data[0];
  // Fields separated by newlines: ciphertext or plaintext, n, e, d.
  std::vector<std::string> fields;
  std::string cur;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == '\n') {
      fields.push_back(cur.substr(0, kMaxField));
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  fields.push_back(cur.substr(0, kMaxField));
  fields.resize(4);
  const std::string &n = mix & 1 ? g_n : fields[1];
  const std::string &e = mix & 2 ? g_e : fields[2];
  const std::string &d = mix & 4 ? g_d : fields[3];
  lua_State *L = fuzz::lua_with_module();

  std::string out;
  if (call(L, "decrypt", {fields[0], n, e, d}, &out) && (mix & 7) == 7) FUZZ_CHECK(out.size() <= 128 - 11);

  if (call(L, "encrypt", {fields[0], n, e}, &out)) {
    FUZZ_CHECK(out.size() % 2 == 0);
    for (char c : out) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    if ((mix & 3) == 3) {
      FUZZ_CHECK(out.size() == 256);
      std::string back;
      FUZZ_CHECK(call(L, "decrypt", {out, g_n, g_e, g_d}, &back));
      FUZZ_CHECK(back == std::string(fields[0].c_str()));
    }
  } else if ((mix & 3) == 3) {
    FUZZ_CHECK(std::strlen(fields[0].c_str()) > 117);
  }
  return 0;
}
