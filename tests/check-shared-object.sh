#!/bin/sh
# Checks vexan.so as a user receives it: exactly the six exported names,
# libcrypto and libc (and its loader) as its only libraries, and a public
# header that a C99 and a C++17 caller compile and link against the real
# object.
# Usage: check-shared-object.sh VEXAN_SO INCLUDE_DIR CC CXX
# For another architecture, NM names its nm and RUN the emulator.
set -eu
so=$1 inc=$2 cc=$3 cxx=$4
nm=${NM:-nm}
run=${RUN:-}
fail() { echo "FAIL: $*"; exit 1; }

exports=$($nm -D --defined-only "$so" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$exports" = "aes_dec aes_enc aes_enc_dec_file luaopen_vexan readfile writefile " ] ||
  fail "exported names: $exports"

needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
for lib in $needed; do
  case "$lib" in
    libcrypto.so.*|libc.so.*) ;;
    # The dynamic loader, in every process anyway: where glibc keeps the
    # stack protector's canary in a global (mips), it is defined there.
    ld.so.*|ld-linux*.so.*|ld64.so.*|ld-uClibc.so.*) ;;
    *) fail "needs $lib (all: $needed)" ;;
  esac
done
readelf -d "$so" | grep -q 'BIND_NOW\|FLAGS.*NOW' && fail "binds immediately; Lua symbols must bind lazily"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The same caller, as C99 and as C++17.
caller=$(dirname "$0")/shared-object-caller.c
cp "$caller" "$tmp/caller.c"
cp "$caller" "$tmp/caller.cpp"
$cc -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$inc" "$tmp/caller.c" "$so" \
  -Wl,--allow-shlib-undefined -Wl,-rpath,"$(dirname "$so")" -o "$tmp/c99"
$cxx -std=c++17 -Wall -Wextra -Wpedantic -Werror -I"$inc" "$tmp/caller.cpp" "$so" \
  -Wl,--allow-shlib-undefined -Wl,-rpath,"$(dirname "$so")" -o "$tmp/cxx17"
[ "$($run "$tmp/c99")" = ok ] || fail "C99 caller"
[ "$($run "$tmp/cxx17")" = ok ] || fail "C++17 caller"
echo "shared object: ok ($(wc -c < "$so") bytes, needs: $needed)"
