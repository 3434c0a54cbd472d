// The floors vexan is measured against, in C, one round (see timing.h), in
// ns per call:
//   str C DIR SIZE evp       raw EVP AES-128-CBC on the same bytes (no hex,
//                            no Lua): context, key setup, one update, free;
//   str C DIR SIZE evp+hex   the same and the module's hex codec over the
//                            whole buffer (after encryption, before
//                            decryption): the job of aes_enc/aes_dec in C,
//                            without Lua and into buffers made once;
//   rsa OP fresh             parse the hex texts of n, e (and d) into
//                            bignums, build a key object, run the operation
//                            and hex-encode its output, every call;
//   rsa OP kept              the same operation on one key object kept
//                            across calls.
// Usage: native_bench N_HEX E_HEX D_HEX
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/hex.h"
#include "hex_floor.h"
#include "timing.h"

namespace {

const unsigned char kKey[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
const unsigned char kIv[16] = {'7', '3', '0', '5', '9', '1', '8', '2',
                               '6', '4', 'd', 'f', 'a', 'b', 'c', 'e'};

void evp(const EVP_CIPHER *cipher, const unsigned char *in, size_t n, unsigned char *out, int enc) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, kIv, enc);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(n));
  EVP_CIPHER_CTX_free(ctx);
}

RSA *make_key(const char *n_hex, const char *e_hex, const char *d_hex) {
  BIGNUM *n = BN_new(), *e = BN_new(), *d = d_hex ? BN_new() : nullptr;
  BN_hex2bn(&n, n_hex);
  BN_hex2bn(&e, e_hex);
  if (d) BN_hex2bn(&d, d_hex);
  RSA *rsa = RSA_new();
  RSA_set0_key(rsa, n, e, d);
  return rsa;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: native_bench N_HEX E_HEX D_HEX\n");
    return 2;
  }
  const char *n_hex = argv[1], *e_hex = argv[2], *d_hex = argv[3];
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  const EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
#else
  const EVP_CIPHER *cipher = EVP_aes_128_cbc();
#endif
  for (size_t size : {16, 1024, 65536, 1048576}) {
    std::vector<unsigned char> in(size, 'p'), bin(size), out(size);
    std::vector<char> hex(2 * size + 1);
    vexan::bytes_to_hex(in.data(), size, hex.data());
    auto row = [&](const char *dir, const char *what, double ns) {
      std::printf("str C %s %zu %s %.0f\n", dir, size, what, ns);
    };
    row("enc", "evp", bench::ns_per_call([&] { evp(cipher, in.data(), size, out.data(), 1); }));
    row("enc", "evp+hex", bench::ns_per_call([&] {
          evp(cipher, in.data(), size, bin.data(), 1);
          vexan::bytes_to_hex(bin.data(), size, hex.data());
        }));
    row("dec", "evp", bench::ns_per_call([&] { evp(cipher, in.data(), size, out.data(), 0); }));
    row("dec", "evp+hex", bench::ns_per_call([&] {
          vexan::hex_to_bytes(hex.data(), 2 * size, bin.data());
          evp(cipher, bin.data(), size, out.data(), 0);
        }));
  }

  const char plain[] = "a message of a typical size, forty bytes";
  RSA *kept = make_key(n_hex, e_hex, d_hex);
  const size_t k = static_cast<size_t>(RSA_size(kept));
  std::vector<unsigned char> ct(k), pt(k + 1);
  RSA_public_encrypt(static_cast<int>(std::strlen(plain)), reinterpret_cast<const unsigned char *>(plain),
                     ct.data(), kept, RSA_PKCS1_PADDING);
  hex_make_tables();
  std::string ct_hex(2 * k, '0');
  to_hex(ct.data(), k, &ct_hex[0]);
  std::string sink;
  std::printf("rsa enc fresh %.0f\n", bench::ns_per_call([&] {
                RSA *rsa = make_key(n_hex, e_hex, nullptr);
                std::vector<unsigned char> buf(k);
                const int got = RSA_public_encrypt(static_cast<int>(std::strlen(plain)),
                                                   reinterpret_cast<const unsigned char *>(plain), buf.data(),
                                                   rsa, RSA_PKCS1_PADDING);
                RSA_free(rsa);
                sink.resize(2 * static_cast<size_t>(got));
                to_hex(buf.data(), static_cast<size_t>(got), &sink[0]);
              }));
  std::printf("rsa dec fresh %.0f\n", bench::ns_per_call([&] {
                std::vector<unsigned char> c(k), buf(k + 1);
                from_hex(ct_hex.data(), k, c.data());
                RSA *rsa = make_key(n_hex, e_hex, d_hex);
                RSA_private_decrypt(static_cast<int>(k), c.data(), buf.data(), rsa, RSA_PKCS1_PADDING);
                RSA_free(rsa);
              }));
  std::printf("rsa enc kept %.0f\n", bench::ns_per_call([&] {
                std::vector<unsigned char> buf(k);
                RSA_public_encrypt(static_cast<int>(std::strlen(plain)),
                                   reinterpret_cast<const unsigned char *>(plain), buf.data(), kept,
                                   RSA_PKCS1_PADDING);
              }));
  std::printf("rsa dec kept %.0f\n", bench::ns_per_call([&] {
                RSA_private_decrypt(static_cast<int>(k), ct.data(), pt.data(), kept, RSA_PKCS1_PADDING);
              }));
  RSA_free(kept);
  return 0;
}
