#!/bin/sh
# Checks the two Lua modules as a user receives them: each exports exactly
# its names (vexan.so the six of include/vexan.h and luaopen_vexan,
# vexan/box.so luaopen_vexan_box and the six of include/vexan/box.h), needs
# libcrypto and libc (and its loader) alone, and leaves Lua's symbols to
# bind lazily; and the public headers are ones that a C99 and a C++17
# caller compile and link against the real objects.
# Usage: check-shared-object.sh VEXAN_SO BOX_SO INCLUDE_DIR CC CXX
# For another architecture, NM names its nm and RUN the emulator.
set -eu
so=$1 box=$2 inc=$3 cc=$4 cxx=$5
nm=${NM:-nm}
run=${RUN:-}
fail() { echo "FAIL: $*"; exit 1; }

# check_object SO "EXPORT ..." checks one module's names and libraries.
check_object() {
  exports=$($nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
  [ "$exports" = "$2 " ] || fail "$1: exported names: $exports"
  needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
  for lib in $needed; do
    case "$lib" in
      libcrypto.so.*|libc.so.*) ;;
      # The dynamic loader, in every process anyway: where glibc keeps the
      # stack protector's canary in a global (mips), it is defined there.
      ld.so.*|ld-linux*.so.*|ld64.so.*|ld-uClibc.so.*) ;;
      *) fail "$1 needs $lib (all: $needed)" ;;
    esac
  done
  readelf -d "$1" | grep -q 'BIND_NOW\|FLAGS.*NOW' && fail "$1 binds immediately; Lua symbols must bind lazily"
  echo "$(basename "$1"): ok ($(wc -c < "$1") bytes, needs: $needed)"
}
check_object "$so" "aes_dec aes_enc aes_enc_dec_file luaopen_vexan readfile writefile"
check_object "$box" "luaopen_vexan_box vexan_box_new_key vexan_box_open vexan_box_open_file vexan_box_seal \
vexan_box_seal_file vexan_box_sealed_length"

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
echo "vexan.h callers: ok"
# vexan/box.h: an empty message seals into a header and one tag.
printf '#include <vexan/box.h>\nint main(void) { return vexan_box_sealed_length(0) == 72 ? 0 : 1; }\n' >"$tmp/box.c"
cp "$tmp/box.c" "$tmp/box.cpp"
$cc -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$inc" "$tmp/box.c" "$box" \
  -Wl,--allow-shlib-undefined -Wl,-rpath,"$(dirname "$box")" -o "$tmp/box-c99"
$cxx -std=c++17 -Wall -Wextra -Wpedantic -Werror -I"$inc" "$tmp/box.cpp" "$box" \
  -Wl,--allow-shlib-undefined -Wl,-rpath,"$(dirname "$box")" -o "$tmp/box-cxx17"
$run "$tmp/box-c99" || fail "vexan/box.h C99 caller"
$run "$tmp/box-cxx17" || fail "vexan/box.h C++17 caller"
echo "vexan/box.h callers: ok"
