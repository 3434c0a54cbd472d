#!/bin/sh
# Runs every benchmark against its peers and prints one table per area.
# Usage: bench/run.sh BUILD_DIR   (a Release build configured with VEXAN_BENCH=ON)
# VEXAN_BENCH_FILE_MIB sets the file size (default 256), VEXAN_BENCH_DIR where
# the files go (default /dev/shm, so that they stay in memory).
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
export LUA_CPATH="$build/?.so;;" LUA_PATH="$here/?.lua;;"
mib=${VEXAN_BENCH_FILE_MIB:-256}
dir=$(mktemp -d "${VEXAN_BENCH_DIR:-/dev/shm}/vexan-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
out=$dir/results
KEY=0123456789abcdef
KEY_HEX=30313233343536373839616263646566
IV_HEX=37333035393138323634646661626365

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores;" \
  "$(openssl version | cut -d' ' -f1-2); $(lua5.1 -v 2>&1 | cut -d' ' -f1-2); $(luajit -v | cut -d' ' -f1-2)"
echo "vexan.so: $(wc -c < "$build/vexan.so") bytes, stripped $(strip -o "$dir/s.so" "$build/vexan.so" && wc -c < "$dir/s.so") bytes;" \
  "needs: $(readelf -d "$build/vexan.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')"

# --- rsa (first: it makes the key the native floor uses)
lua5.1 "$here/rsa.lua" > "$out.rsa"
set -- $(sed -n 's/^key //p' "$out.rsa")
"$build/native_bench" "$1" "$2" "$3" > "$out.native"
v() { sed -n "s/^$1 //p" "$2"; }
vn() { v "$1 $2" "$out.native"; }

echo
echo "strings: ns per call (ratio = peer / vexan; higher is better)"
printf '%-7s %-4s %8s %8s %8s %6s %10s %7s %8s %6s\n' lua dir size vexan luaossl ratio "ossl+hex" ratio evp-floor floor/vx
for lua in lua5.1 luajit; do
  "$lua" "$here/strings.lua" > "$out.$lua"
  while read -r d size vx ossl osslhex; do
    floor=$(vn "evp-$d" "$size")
    awk -v l="$lua" -v d="$d" -v s="$size" -v v="$vx" -v o="$ossl" -v h="$osslhex" -v f="$floor" 'BEGIN {
      printf "%-7s %-4s %8d %8.0f %8.0f %6.2f %10.0f %7.1f %8.0f %6.2f\n", l, d, s, v, o, o / v, h, h / v, f, f / v }'
  done < "$out.$lua"
done

echo
echo "rsa (1024-bit key): ns per call"
awk -v ve="$(v vexan-enc "$out.rsa")" -v vd="$(v vexan-dec "$out.rsa")" \
    -v fe="$(vn rsa-enc-fresh 128)" -v fd="$(vn rsa-dec-fresh 128)" \
    -v ke="$(vn rsa-enc-kept 128)" -v kd="$(vn rsa-dec-kept 128)" \
    -v lo="$(v luaossl-enc-pem "$out.rsa")" -v g="$(v gen-keys-median "$out.rsa")" 'BEGIN {
  printf "%-8s %10s %16s %7s %16s %7s %16s\n", "op", "vexan", "C floor (fresh)", "ratio", "C kept object", "ratio", "luaossl pkey PEM"
  printf "%-8s %10.0f %16.0f %7.2f %16.0f %7.2f %16.0f\n", "encrypt", ve, fe, fe / ve, ke, ke / ve, lo
  printf "%-8s %10.0f %16.0f %7.2f %16.0f %7.2f %16s\n", "decrypt", vd, fd, fd / vd, kd, kd / vd, "-"
  printf "gen_keys median: %.1f ms\n", g / 1e6 }'

echo
echo "hex codec (bytes of binary per second)"
"$build/hex_bench"

echo
echo "files: $mib MiB in $(dirname "$dir"), wall seconds and peak resident KiB"
head -c $((mib * 1048576)) /dev/urandom > "$dir/plain"
stat() { "$build/runstat" "$@" 2>&1 >/dev/null | tail -n 1; }
best() {  # best wall time of three runs, and the peak RSS of that run
  b=""; for _ in 1 2 3; do r=$(stat "$@"); b=$(printf '%s\n%s\n' "$b" "$r" | sort -n | sed '/^$/d' | head -n 1); done; echo "$b"
}
base=$(best lua5.1 -e 'require "vexan"')
enc=$(best lua5.1 -e "assert(require('vexan').aes_enc_file('$dir/plain', '$dir/vx', '1', '$KEY'))")
oenc=$(best openssl enc -aes-128-cbc -nopad -K $KEY_HEX -iv $IV_HEX -in "$dir/plain" -out "$dir/ossl")
dec=$(best lua5.1 -e "assert(require('vexan').aes_dec_file('$dir/vx', '$dir/vx.out', '1', '$KEY'))")
odec=$(best openssl enc -d -aes-128-cbc -nopad -K $KEY_HEX -iv $IV_HEX -in "$dir/ossl" -out "$dir/ossl.out")
cmp -s "$dir/plain" "$dir/vx.out" && cmp -s "$dir/plain" "$dir/ossl.out" || { echo "file round trip failed"; exit 1; }
evp_enc_ns=$(vn evp-enc 1048576)
awk -v b="$base" -v e="$enc" -v oe="$oenc" -v d="$dec" -v od="$odec" -v mib="$mib" -v evp="$evp_enc_ns" 'BEGIN {
  split(b, B, " "); split(e, E, " "); split(oe, OE, " "); split(d, D, " "); split(od, OD, " ")
  printf "%-8s %9s %12s %14s %8s %7s\n", "op", "vexan s", "openssl s", "ratio", "vexan MB/s", "RSS+KiB"
  printf "%-8s %9.3f %12.3f %14.2f %8.0f %7d\n", "encrypt", E[1], OE[1], OE[1] / E[1], mib * 1.048576 / E[1], E[2] - B[2]
  printf "%-8s %9.3f %12.3f %14.2f %8.0f %7d\n", "decrypt", D[1], OD[1], OD[1] / D[1], mib * 1.048576 / D[1], D[2] - B[2]
  printf "peak RSS: interpreter alone %d KiB; openssl enc %d / %d KiB\n", B[2], OE[2], OD[2]
  printf "encryption rate as a fraction of the EVP rate (%.0f MB/s): %.2f\n", 1048576 / evp * 1e3, (mib * 1.048576 / E[1]) / (1048576 / evp * 1e3) }'
