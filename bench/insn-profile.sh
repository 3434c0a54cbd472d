#!/bin/sh
# Where the instructions of one call go, by symbol, for the module and its
# C floor side by side (the largest differences first): the per-block
# profiles of libinsn_profile.so (scripts/insn-plugin) of CALLS calls and of
# none, mapped to symbols by bench/insn_profile.py.
# Usage: bench/insn-profile.sh BUILD_DIR OP SIZE CALLS   (after make bench-mips;
#   OP as bench/insn.lua takes it: aes_enc, aes_dec, file_enc, file_dec,
#   rsa_enc, rsa_dec), e.g. bench/insn-profile.sh build-cross/mips/build-asm aes_dec 16 200
# TOP sets the number of rows (default 25).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd) op=$2 size=$3 calls=$4
plugin=$("$here/../scripts/insn-plugin" "$here/../build-cross/src" "$here/../build-cross/qemu-plugin")
profiler=$(dirname "$plugin")/libinsn_profile.so
emulator=$(cat "$build/emulator")
lua=$(sed -n 's|^VEXAN_CROSS_LUA:[A-Z]*=||p' "$build/CMakeCache.txt")
[ -x "$build/insn/insn_floor" ] || { echo "insn-profile: run make bench-mips first" >&2; exit 1; }
tmp=$(mktemp -d "${VEXAN_BENCH_DIR:-/dev/shm}/vexan-profile.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
head -c "$size" /dev/urandom > "$tmp/plain.$size"
keys=$($emulator "$lua" -e "package.cpath = '$build/?.so'
  local n, e, d = require('vexan').gen_keys(); print(n, e, d)")
for n in "$calls" 0; do
  # shellcheck disable=SC2086
  VEXAN_INSN_MAPS=$tmp/vexan.maps LUA_CPATH="$build/?.so" $emulator -plugin "$profiler,out=$tmp/vexan.$n" \
    "$lua" "$here/insn.lua" "$op" "$size" "$n" "$tmp" $keys > /dev/null
  # shellcheck disable=SC2086
  VEXAN_INSN_MAPS=$tmp/floor.maps $emulator -plugin "$profiler,out=$tmp/floor.$n" \
    "$build/insn/insn_floor" "$op" "$size" "$n" "$tmp" $keys > /dev/null
done
echo "     vexan      floor difference  (instructions per call)"
python3 "$here/insn_profile.py" "$calls" "$tmp/vexan.maps" "$tmp/vexan.$calls" "$tmp/vexan.0" \
  "$tmp/floor.maps" "$tmp/floor.$calls" "$tmp/floor.0"
