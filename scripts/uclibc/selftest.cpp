// What the compilers of scripts/uclibc-sysroot must give a C++ program on
// uClibc-ng: exceptions unwinding through the compat _dl_find_object,
// threads, iostreams and the C locale's ctype<char> tables (built in the
// compat library with glibc's bit layout), and std::random_device.
// Prints "ok" and exits with 0, or names what failed.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <locale>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const char *what) {
  if (!ok) {
    std::printf("FAIL: %s\n", what);
    ++failures;
  }
}

[[noreturn]] void thrower(int depth) {
  if (depth == 0) throw std::runtime_error("deep");
  thrower(depth - 1);
}

}  // namespace

int main() {
  std::string caught;
  try {
    thrower(8);
  } catch (const std::exception &e) {
    caught = e.what();
  }
  check(caught == "deep", "an exception thrown through eight frames is caught");

  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&ran] { ++ran; });
  for (auto &t : threads) t.join();
  check(ran == 4, "four threads ran");

  const auto &ct = std::use_facet<std::ctype<char>>(std::locale::classic());
  check(ct.is(std::ctype_base::upper, 'Q') && !ct.is(std::ctype_base::upper, 'q'), "ctype upper");
  check(ct.is(std::ctype_base::digit, '7') && ct.is(std::ctype_base::xdigit, 'f'), "ctype digit, xdigit");
  check(ct.is(std::ctype_base::space, '\t') && !ct.is(std::ctype_base::print, '\n'), "ctype space, print");
  check(ct.is(std::ctype_base::punct, '!') && !ct.is(std::ctype_base::alnum, '!'), "ctype punct, alnum");
  check(!ct.is(std::ctype_base::alpha, static_cast<char>(0xe9)), "no letters beyond ASCII in C");
  check(ct.toupper('a') == 'A' && ct.tolower('Z') == 'z' && ct.toupper('1') == '1', "ctype case");

  std::ostringstream out;
  out << 42 << ' ' << 2.5 << ' ' << std::hex << 255;
  check(out.str() == "42 2.5 ff", "ostringstream formats numbers");
  std::istringstream in("17 0x1F 3.25");
  int a = 0, b = 0;
  double c = 0;
  in >> a >> std::hex >> b >> std::dec >> c;
  check(a == 17 && b == 31 && c == 3.25, "istringstream parses numbers");

  std::random_device rd;
  unsigned first = rd(), differs = 0;
  for (int i = 0; i < 8; ++i) differs += rd() != first;
  check(differs > 0, "random_device varies");

  if (failures) return 1;
  std::cout << "ok" << std::endl;
  return 0;
}
