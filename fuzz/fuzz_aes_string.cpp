// The Lua string functions: for any plaintext and key, aes_enc gives the
// hex of the reference ciphertext and aes_dec gives the plaintext back up to
// its first zero byte; any text decrypts without fault.
#include "fuzz_common.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  lua_State *L = fuzz::lua_with_module();
  const size_t key_len = data[0] % 33 < size - 1 ? data[0] % 33 : size - 1;
  const std::string key(reinterpret_cast<const char *>(data + 1), key_len);
  const std::string plain(reinterpret_cast<const char *>(data + 1 + key_len), size - 1 - key_len);
  unsigned char key16[16] = {0};
  std::memcpy(key16, key.data(), key.size() < 16 ? key.size() : 16);
  const size_t n = std::strlen(plain.c_str());

  lua_getglobal(L, "vexan");
  lua_getfield(L, -1, "aes_enc");
  lua_pushlstring(L, plain.data(), plain.size());
  lua_pushlstring(L, key.data(), key.size());
  FUZZ_CHECK(lua_pcall(L, 2, 1, 0) == 0);
  size_t hex_len = 0;
  const char *hex = lua_tolstring(L, -1, &hex_len);
  FUZZ_CHECK(hex && hex_len == 2 * ((n + 15) / 16 * 16));
  const fuzz::Bytes ref =
      fuzz::reference_aes(reinterpret_cast<const unsigned char *>(plain.data()), n, key16, true);
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < ref.size(); ++i)
    FUZZ_CHECK(hex[2 * i] == digits[ref[i] >> 4] && hex[2 * i + 1] == digits[ref[i] & 15]);
  const std::string cipher(hex, hex_len);
  lua_pop(L, 1);

  lua_getfield(L, -1, "aes_dec");
  lua_pushlstring(L, cipher.data(), cipher.size());
  lua_pushlstring(L, key.data(), key.size());
  FUZZ_CHECK(lua_pcall(L, 2, 1, 0) == 0);
  size_t back_len = 0;
  const char *back = lua_tolstring(L, -1, &back_len);
  FUZZ_CHECK(back && back_len == n && std::memcmp(back, plain.data(), n) == 0);
  lua_pop(L, 1);

  // The plaintext taken as hex text: decrypts to something, never faults.
  lua_getfield(L, -1, "aes_dec");
  lua_pushlstring(L, plain.data(), plain.size());
  lua_pushlstring(L, key.data(), key.size());
  FUZZ_CHECK(lua_pcall(L, 2, 1, 0) == 0);
  FUZZ_CHECK(lua_isstring(L, -1) && lua_objlen(L, -1) <= n / 2 + 16);
  lua_settop(L, 0);
  return 0;
}
