#!/bin/sh
# Instructions per call on 32-bit big-endian MIPS, the module's home, counted
# under qemu-mips by its instruction-counting plugin (scripts/insn-plugin):
# the module (bench/insn.lua on the target's Lua 5.1) against C floors over
# the same static libcrypto (bench/insn_floor.c), and the module's hex codec
# alone (bench/insn_hex.cpp over the build's core objects) against a
# 256-entry table loop; vexan.box's seal and open against the same
# construction written directly over EVP, and box.verify of a minisign
# signature against EVP's BLAKE2b-512 and Ed25519 alone. Each figure is (count of CALLS calls - count of 0
# calls) / CALLS: start-up, loading and the first call are left out. Counts
# repeat to within a few tens of instructions (RSA's random padding and
# blinding aside: more) and are closer to a device than the emulator's
# clock, which measures how well qemu translates each kind of instruction.
# Usage: bench/insn-mips.sh PLUGIN NAME=BUILD_DIR...
#   BUILD_DIR a cross build of scripts/cross-test (its emulator file, its
#   CMake cache naming the target's Lua and libcrypto); the goals are checked
#   on the first.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
plugin=$1
shift
tmp=$(mktemp -d "${VEXAN_BENCH_DIR:-/dev/shm}/vexan-insn.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
for s in 100 4096 1048576; do head -c "$s" /dev/urandom > "$tmp/plain.$s"; done

cached() { sed -n "s|^$1:[A-Z]*=||p" "$2/CMakeCache.txt"; }
compiler() { sed -n "s|^set(CMAKE_$1_COMPILER \"\(.*\)\")|\1|p" "$2"/CMakeFiles/*/CMake"$1"Compiler.cmake | head -n 1; }

# count PROGRAM ARGS...: the instructions the target program runs.
count() {
  # shellcheck disable=SC2086
  $emulator -plugin "$plugin,inline=on" -d plugin -D "$tmp/insns" "$@" > /dev/null ||
    { echo "insn-mips: $* failed" >&2; exit 1; }
  sed -n 's/^insns: //p' "$tmp/insns"
}
# per_call CALLS PROGRAM OP SIZE ARGS...: instructions of one call.
per_call() {
  calls=$1 prog=$2 op=$3 size=$4
  shift 4
  # shellcheck disable=SC2086
  many=$(count $prog "$op" "$size" "$calls" "$@") && none=$(count $prog "$op" "$size" 0 "$@") || exit 1
  echo $(((many - none) / calls))
}

first=1
for spec in "$@"; do
  name=${spec%%=*} build=$(cd "${spec#*=}" && pwd)
  emulator=$(cat "$build/emulator")
  lua=$(cached VEXAN_CROSS_LUA "$build")
  crypto=$(cached OPENSSL_CRYPTO_LIBRARY "$build")
  bin=$build/insn
  mkdir -p "$bin"
  "$(compiler C "$build")" -std=c99 -O2 -Wall -Wextra -Werror -I "$(cached OPENSSL_INCLUDE_DIR "$build")" \
    "$here/insn_floor.c" "$crypto" -pthread -ldl -o "$bin/insn_floor"
  # shellcheck disable=SC2046
  "$(compiler CXX "$build")" -std=c++17 -O2 -Wall -Wextra -Werror -I "$here/../src" "$here/insn_hex.cpp" \
    $(find "$build/CMakeFiles/vexan_core.dir" "$build/CMakeFiles/vexan_hex.dir" -name '*.o') "$crypto" -pthread -ldl -o "$bin/insn_hex"
  [ -n "${keys:-}" ] || keys=$($emulator "$lua" -e "package.cpath = '$build/?.so'
    local n, e, d = require('vexan').gen_keys(); print(n, e, d)")
  module="$lua $here/insn.lua"
  export LUA_CPATH="$build/?.so"

  echo
  echo "$name ($build): instructions per call, C floor / vexan (higher is better)"
  printf '%-12s %8s %11s %11s %10s %7s  %s\n' call size "C floor" vexan "per byte" ratio goal
  # row CALLS OP SIZE LABEL GOAL: one row of the module against its floor.
  row() {
    calls=$1 op=$2 size=$3 label=$4 goal=$5
    # shellcheck disable=SC2086
    floor=$(per_call "$calls" "$bin/insn_floor" "$op" "$size" "$tmp" $keys)
    # shellcheck disable=SC2086
    case $op in
      hex_*) vx=$(per_call "$calls" "$bin/insn_hex" "${op#hex_}" "$size") ;;
      *) vx=$(per_call "$calls" "$module" "$op" "$size" "$tmp" $keys) ;;
    esac
    [ "$first" = 1 ] || goal=-
    awk -v l="$label" -v s="$size" -v f="$floor" -v v="$vx" -v g="$goal" 'BEGIN {
      size = s >= 1048576 ? s / 1048576 " MiB" : s >= 1024 ? s / 1024 " KiB" : s " B"
      r = f / v; verdict = g == "-" ? "" : (r >= g ? "met" : "MISSED")
      rsa = l ~ /crypt$/; per = rsa ? "-" : sprintf("%.1f", v / s)
      printf "%-12s %8s %11d %11d %10s %7.2f  %s\n", l, rsa ? "1024-bit" : size, f, v, per, r,
        g == "-" ? "" : ">= " g " " verdict }'
  }
  row 200 aes_enc 16 aes_enc 0.8
  row 20 aes_enc 1024 aes_enc 0.95
  row 3 aes_enc 65536 aes_enc 0.95
  row 200 aes_dec 16 aes_dec 0.8
  row 20 aes_dec 1024 aes_dec 0.95
  row 3 aes_dec 65536 aes_dec 0.95
  row 50 file_enc 100 aes_enc_file 0.9
  row 20 file_enc 4096 aes_enc_file 0.9
  row 2 file_enc 1048576 aes_enc_file 0.95
  row 50 file_dec 100 aes_dec_file 0.9
  row 20 file_dec 4096 aes_dec_file 0.9
  row 2 file_dec 1048576 aes_dec_file 0.95
  row 20 rsa_enc 40 encrypt 0.95
  row 4 rsa_dec 40 decrypt 0.95
  # The codec per byte: at most what the table loop costs.
  row 3 hex_enc 65536 hex_encode 1
  row 3 hex_dec 65536 hex_decode 1
  # The sealed mode's rows (vexan/box.so beside vexan.so) against the same
  # construction in C; the module must open what the floor seals.
  if [ -f "$build/vexan/box.so" ]; then
    # shellcheck disable=SC2086
    $emulator "$bin/insn_floor" box_print 100 0 "$tmp" $keys | $emulator "$lua" -e "
      local text = io.read('*l')
      assert(require('vexan.box').open(text, '0123456789abcdef') == string.rep('p', 100),
        'the module does not open what the floor sealed')" || exit 1
    row 200 box_seal 16 box.seal 0.9
    row 20 box_seal 1024 box.seal 0.9
    row 3 box_seal 65536 box.seal 0.95
    row 200 box_open 16 box.open 0.9
    row 20 box_open 1024 box.open 0.9
    row 3 box_open 65536 box.open 0.95
    row 20 sign_verify 1024 box.verify 0.95
    row 2 sign_verify 1048576 box.verify 0.95
  else
    echo "sealed: skipped (no vexan/box.so in this build)"
  fi
  first=0
done
