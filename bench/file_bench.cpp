// Small files, one round (see timing.h): the exported aes_enc_dec_file of
// vexan.so against the same steps written directly in C, and against the
// openssl command (process start included, wall time), in ns per call.
// The C steps, what the destination model requires and nothing more: open
// and read the source to its end, EVP into one buffer sized to the file,
// write it to a temporary file created 0600 and exclusively in the
// destination's directory, fsync, fchmod to the final mode, rename over the
// destination, fsync the directory, close.
// Usage: file_bench DIR SIZE...   (DIR holds plain.SIZE and, zero-completed
// to whole blocks for openssl enc -nopad, plain.SIZE.blocks)
// Prints "file OP SIZE CONTENDER NS" lines.
// file_bench --count DIR SIZE... makes one call of each contender between
// two marker calls, close(-2000 - i) and close(-3000 - i), for strace to
// count the system calls in between; prints "count OP SIZE CONTENDER i".
#include "timing.h"
#include "vexan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace {

const unsigned char kKey[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
const unsigned char kIv[16] = {'7', '3', '0', '5', '9', '1', '8', '2',
                               '6', '4', 'd', 'f', 'a', 'b', 'c', 'e'};
constexpr size_t kHeader = 128;

// The whole of |path|, read to its end into a buffer grown from its size,
// |room| spare bytes after it.
bool read_all(const char *path, std::vector<unsigned char> &buf, size_t &len, size_t room) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  buf.resize(static_cast<size_t>(st.st_size) + room + 1);
  len = 0;
  for (;;) {
    if (len + room == buf.size()) buf.resize(2 * buf.size());
    const ssize_t got = read(fd, buf.data() + len, buf.size() - room - len);
    if (got < 0) {
      close(fd);
      return false;
    }
    if (got == 0) break;
    len += static_cast<size_t>(got);
  }
  return close(fd) == 0;
}

bool write_atomically(const std::string &dst, const unsigned char *data, size_t len) {
  const std::string dir = dst.substr(0, dst.rfind('/'));
  std::string tmp = dst + ".XXXXXX";
  const int fd = mkostemp(&tmp[0], O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok =
      write(fd, data, len) == static_cast<ssize_t>(len) && fsync(fd) == 0 && fchmod(fd, 0644) == 0;
  if (close(fd) != 0 || !ok || rename(tmp.c_str(), dst.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = dfd >= 0 && fsync(dfd) == 0;
  return dfd >= 0 && close(dfd) == 0 && synced;
}

bool cbc(const unsigned char *in, size_t n, unsigned char *out, int encrypt) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  const bool ok = ctx && EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kIv, encrypt) &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) &&
                  EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(n));
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

bool floor_encrypt(const char *src, const std::string &dst) {
  std::vector<unsigned char> plain;
  size_t n;
  if (!read_all(src, plain, n, 16)) return false;
  const size_t body = (n + 15) / 16 * 16;
  std::memset(plain.data() + n, 0, body - n);
  std::vector<unsigned char> out(kHeader + body);
  const uint32_t be_len = htonl(static_cast<uint32_t>(n)), be_magic = htonl(0xACAC);
  std::memcpy(out.data(), &be_len, 4);
  std::memcpy(out.data() + 4, &be_magic, 4);
  return cbc(plain.data(), body, out.data() + kHeader, 1) && write_atomically(dst, out.data(), out.size());
}

bool floor_decrypt(const char *src, const std::string &dst) {
  std::vector<unsigned char> in;
  size_t n;
  if (!read_all(src, in, n, 0) || n < kHeader || (n - kHeader) % 16) return false;
  uint32_t be_len, be_magic;
  std::memcpy(&be_len, in.data(), 4);
  std::memcpy(&be_magic, in.data() + 4, 4);
  const size_t len = ntohl(be_len);
  if (ntohl(be_magic) != 0xACAC || len > n - kHeader) return false;
  std::vector<unsigned char> plain(n - kHeader);
  return cbc(in.data() + kHeader, n - kHeader, plain.data(), 0) && write_atomically(dst, plain.data(), len);
}

void openssl_enc(const std::string &in, const std::string &out, bool decrypt) {
  std::vector<std::string> args = {"openssl",      "enc",
                                   "-aes-128-cbc", "-nopad",
                                   "-K",           "30313233343536373839616263646566",
                                   "-iv",          "37333035393138323634646661626365",
                                   "-in",          in,
                                   "-out",         out};
  if (decrypt) args.insert(args.begin() + 2, "-d");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid;
  int status = 0;
  if (posix_spawnp(&pid, "openssl", nullptr, nullptr, argv.data(), environ) != 0 ||
      waitpid(pid, &status, 0) != pid || status != 0) {
    std::fprintf(stderr, "openssl enc failed\n");
    std::exit(1);
  }
}

std::string slurp(const std::string &path) {
  std::vector<unsigned char> buf;
  size_t n = 0;
  return read_all(path.c_str(), buf, n, 0) ? std::string(buf.begin(), buf.begin() + n) : std::string();
}

}  // namespace

// One call of each contender, warmed up first, between markers.
int count_calls(const std::string &dir, int argc, char **argv, FILE *results) {
  int marker = 0;
  for (int i = 0; i < argc; ++i) {
    const std::string size = argv[i], plain = dir + "/plain." + size;
    const std::string vx = dir + "/n.vx." + size, vx_out = dir + "/n.out." + size;
    const std::string fl = dir + "/n.floor.vx." + size, fl_out = dir + "/n.floor.out." + size;
    const std::pair<const char *, std::function<bool()>> contenders[] = {
        {"enc vexan-c",
         [&] { return aes_enc_dec_file(plain.c_str(), vx.c_str(), 0, 1, "0123456789abcdef") == 0; }},
        {"dec vexan-c",
         [&] { return aes_enc_dec_file(vx.c_str(), vx_out.c_str(), 1, 1, "0123456789abcdef") == 0; }},
        {"enc floor", [&] { return floor_encrypt(plain.c_str(), fl); }},
        {"dec floor", [&] { return floor_decrypt(fl.c_str(), fl_out); }},
    };
    for (const auto &c : contenders) {
      if (!c.second()) return 1;
      ++marker;
      close(-2000 - marker);
      c.second();
      close(-3000 - marker);
      const std::string op(c.first);
      std::fprintf(results, "count %s %s %s %d\n", op.substr(0, 3).c_str(), size.c_str(),
                   op.substr(4).c_str(), marker);
    }
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc >= 3 && !std::strcmp(argv[1], "--count")) {
    FILE *results = fdopen(dup(1), "w");
    if (!results || !freopen("/dev/null", "w", stdout)) return 1;
    const int rc = count_calls(argv[2], argc - 3, argv + 3, results);
    std::fclose(results);
    return rc;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: file_bench DIR SIZE...\n");
    return 2;
  }
  // Decryption prints diagnostic lines on standard output: the results go
  // to a copy of it.
  FILE *results = fdopen(dup(1), "w");
  if (!results || !freopen("/dev/null", "w", stdout)) return 1;
  const std::string dir = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string size = argv[i], plain = dir + "/plain." + size, blocks = plain + ".blocks";
    const std::string vx = dir + "/c.vx." + size, vx_out = dir + "/c.out." + size;
    const std::string fl = dir + "/floor.vx." + size, fl_out = dir + "/floor.out." + size;
    const std::string os = dir + "/ossl." + size, os_out = dir + "/ossl.out." + size;
    auto vexan_enc = [&] {
      return aes_enc_dec_file(plain.c_str(), vx.c_str(), 0, 1, "0123456789abcdef") == 0;
    };
    auto vexan_dec = [&] {
      return aes_enc_dec_file(vx.c_str(), vx_out.c_str(), 1, 1, "0123456789abcdef") == 0;
    };
    // Each contender's output is checked once a round.
    if (!vexan_enc() || !vexan_dec() || !floor_encrypt(plain.c_str(), fl) ||
        !floor_decrypt(fl.c_str(), fl_out) || slurp(vx) != slurp(fl) || slurp(vx_out) != slurp(plain) ||
        slurp(fl_out) != slurp(plain)) {
      std::fprintf(stderr, "file_bench: the contenders disagree on %s\n", plain.c_str());
      return 1;
    }
    auto row = [&](const char *op, const char *who, double ns) {
      std::fprintf(results, "file %s %s %s %.0f\n", op, size.c_str(), who, ns);
    };
    row("enc", "vexan-c", bench::ns_per_call(vexan_enc));
    row("enc", "floor", bench::ns_per_call([&] { floor_encrypt(plain.c_str(), fl); }));
    row("dec", "vexan-c", bench::ns_per_call(vexan_dec));
    row("dec", "floor", bench::ns_per_call([&] { floor_decrypt(fl.c_str(), fl_out); }));
    row("enc", "openssl", bench::ns_per_call([&] { openssl_enc(blocks, os, false); }, true));
    row("dec", "openssl", bench::ns_per_call([&] { openssl_enc(os, os_out, true); }, true));
  }
  return 0;
}
