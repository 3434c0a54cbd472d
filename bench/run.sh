#!/bin/sh
# Runs every benchmark against its peers and prints one table per area.
# The contenders of each row are interleaved: each of VEXAN_BENCH_ROUNDS
# rounds (default 7) times every contender once, and a contender's figure
# is its best round. Timing one contender's block after another's on a
# shared machine gives ratios that wander by a factor of two from run to run.
# Usage: bench/run.sh BUILD_DIR   (a Release build configured with VEXAN_BENCH=ON)
# VEXAN_BENCH_FILE_MIB sets the large file's size (default 256), VEXAN_BENCH_DIR
# where the files go (default /dev/shm, so that they stay in memory).
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
export LUA_CPATH="$build/?.so;;" LUA_PATH="$here/?.lua;;"
rounds=${VEXAN_BENCH_ROUNDS:-7}
mib=${VEXAN_BENCH_FILE_MIB:-256}
dir=$(mktemp -d "${VEXAN_BENCH_DIR:-/dev/shm}/vexan-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
raw=$dir/raw
KEY=0123456789abcdef
KEY_HEX=30313233343536373839616263646566
IV_HEX=37333035393138323634646661626365
SMALL="100 4096"

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores;" \
  "$(openssl version | cut -d' ' -f1-2); $(lua5.1 -v 2>&1 | cut -d' ' -f1-2); $(luajit -v | cut -d' ' -f1-2);" \
  "files in $(df -P "$dir" | awk 'NR == 2 { print $1 }'); $rounds rounds"
echo "vexan.so: $(wc -c < "$build/vexan.so") bytes, stripped $(strip -o "$dir/s.so" "$build/vexan.so" && wc -c < "$dir/s.so") bytes;" \
  "needs: $(readelf -d "$build/vexan.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')"
echo "vexan/box.so: $(wc -c < "$build/vexan/box.so") bytes, stripped" \
  "$(strip -o "$dir/box.so" "$build/vexan/box.so" && wc -c < "$dir/box.so") bytes (goal: 32768 at most)"

# --- inputs: the small files (and, for openssl enc -nopad, the same
# completed with zeros to whole blocks), the large file, a key pair
for s in $SMALL; do
  head -c "$s" /dev/urandom > "$dir/plain.$s"
  cp "$dir/plain.$s" "$dir/plain.$s.blocks"
  truncate -s $(((s + 15) / 16 * 16)) "$dir/plain.$s.blocks"
done
head -c $((mib * 1048576)) /dev/urandom > "$dir/plain"
# An X25519 identity for age, the peer of vexan seal / open.
age-keygen -o "$dir/age.id" 2>/dev/null
recipient=$(age-keygen -y "$dir/age.id")
printf '%s' "$KEY" > "$dir/key"
# A signing key pair and the signatures the verifiers check: minisign's
# (prehashed) for vexan verify and minisign -V, signify's for vexan verify
# and signify -V, over 1 KiB and the large file.
head -c 1024 /dev/urandom > "$dir/plain.1024"
"$build/bin/vexan" sign-keygen -p "$dir/sign.pub" -s "$dir/sign.sec" > /dev/null
for f in plain.1024 plain; do
  "$build/bin/vexan" sign -s "$dir/sign.sec" -m "$dir/$f" -t bench
  "$build/bin/vexan" sign -s "$dir/sign.sec" -m "$dir/$f" --signify
done
# shellcheck disable=SC2046
set -- $(lua5.1 "$here/rsa.lua" key)
n=$1 e=$2 d=$3

# Two CPUs this process may use (the first two of its affinity list), for
# the rows of a two-core machine; empty with one.
two=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' '\n' |
  awk -F- '{ last = NF > 1 ? $2 : $1; for (c = $1; c <= last; ++c) print c }' | head -n 2 | paste -sd, -)
case $two in *,*) ;; *) two= ;; esac

# runstat prints "seconds peak_rss_kib" of a command on standard error.
stat() { "$build/runstat" "$@" 2>&1 >/dev/null | tail -n 1; }
big() {  # big OP WHO CMD...: one timing of a large-file command
  op=$1 who=$2
  shift 2
  stat "$@" | awk -v o="$op" -v w="$who" '{ print "big", o, w, $1; print "rss", o, w, $2 }' >> "$raw"
}
# into OUT OP WHO CMD...: big, with the output of the command removed first:
# freeing the pages of the last round's file, when a command replaces it,
# is the round before's cost.
into() {
  rm -f "$1"
  shift
  big "$@"
}

r=1
while [ "$r" -le "$rounds" ]; do
  for lua in lua5.1 luajit; do "$lua" "$here/strings.lua" "$lua" "$r" >> "$raw"; done
  for lua in lua5.1 luajit; do "$lua" "$here/box.lua" "$lua" "$r" >> "$raw"; done
  "$build/native_bench" "$n" "$e" "$d" >> "$raw"
  lua5.1 "$here/rsa.lua" "$r" "$n" "$e" "$d" >> "$raw"
  # shellcheck disable=SC2086
  "$build/file_bench" "$dir" $SMALL >> "$raw"
  for lua in lua5.1 luajit; do
    # shellcheck disable=SC2086
    "$lua" "$here/files.lua" "$lua" "$dir" "$raw" $SMALL > /dev/null
  done
  big base lua lua5.1 -e 'require "vexan"'
  # Copying the file is the floor of every row that reads it and writes it.
  into "$dir/cp.out" copy cp cp "$dir/plain" "$dir/cp.out"
  into "$dir/vx" enc vexan lua5.1 -e "assert(require('vexan').aes_enc_file('$dir/plain', '$dir/vx', '1', '$KEY'))"
  into "$dir/ossl" enc openssl openssl enc -aes-128-cbc -nopad -K $KEY_HEX -iv $IV_HEX -in "$dir/plain" -out "$dir/ossl"
  into "$dir/vx.out" dec vexan lua5.1 -e "assert(require('vexan').aes_dec_file('$dir/vx', '$dir/vx.out', '1', '$KEY'))"
  into "$dir/ossl.out" dec openssl openssl enc -d -aes-128-cbc -nopad -K $KEY_HEX -iv $IV_HEX -in "$dir/ossl" -out "$dir/ossl.out"
  into "$dir/box" seal vexan lua5.1 -e "assert(require('vexan.box').seal_file('$dir/plain', '$dir/box', '$KEY'))"
  into "$dir/box.out" open vexan lua5.1 -e "assert(require('vexan.box').open_file('$dir/box', '$dir/box.out', '$KEY'))"
  into "$dir/tool.vxb" seal tool "$build/bin/vexan" seal "$dir/plain" "$dir/tool.vxb" --key-file "$dir/key"
  into "$dir/age.enc" seal age age -e -r "$recipient" -o "$dir/age.enc" "$dir/plain"
  into "$dir/tool.out" open tool "$build/bin/vexan" open "$dir/tool.vxb" "$dir/tool.out" --key-file "$dir/key"
  into "$dir/age.out" open age age -d -i "$dir/age.id" -o "$dir/age.out" "$dir/age.enc"
  if [ -n "$two" ]; then
    into "$dir/tool.vxb" "seal 2cpu" tool taskset -c "$two" "$build/bin/vexan" seal "$dir/plain" "$dir/tool.vxb" --key-file "$dir/key"
    into "$dir/age.enc" "seal 2cpu" age taskset -c "$two" age -e -r "$recipient" -o "$dir/age.enc" "$dir/plain"
    into "$dir/tool.out" "open 2cpu" tool taskset -c "$two" "$build/bin/vexan" open "$dir/tool.vxb" "$dir/tool.out" --key-file "$dir/key"
    into "$dir/age.out" "open 2cpu" age taskset -c "$two" age -d -i "$dir/age.id" -o "$dir/age.out" "$dir/age.enc"
  fi
  # The same age files, vexan's way: sealed to the recipient, opened with
  # the identity.
  into "$dir/tool.age" "seal age" vexan "$build/bin/vexan" seal -r "$recipient" "$dir/plain" "$dir/tool.age"
  into "$dir/tool.age.out" "open age" vexan "$build/bin/vexan" open -i "$dir/age.id" "$dir/age.enc" "$dir/tool.age.out"
  for f in plain.1024 plain; do
    big "verify-mini $f" vexan "$build/bin/vexan" verify -p "$dir/sign.pub" -m "$dir/$f"
    big "verify-mini $f" peer minisign -V -q -p "$dir/sign.pub" -m "$dir/$f"
    big "verify-signify $f" vexan "$build/bin/vexan" verify -p "$dir/sign.pub" -m "$dir/$f" -x "$dir/$f.sig"
    big "verify-signify $f" peer signify-openbsd -V -q -p "$dir/sign.pub" -m "$dir/$f" -x "$dir/$f.sig"
  done
  r=$((r + 1))
done
cmp -s "$dir/plain" "$dir/cp.out" && cmp -s "$dir/plain" "$dir/vx.out" && cmp -s "$dir/plain" "$dir/ossl.out" && cmp -s "$dir/plain" "$dir/box.out" &&
  cmp -s "$dir/plain" "$dir/tool.out" && cmp -s "$dir/plain" "$dir/age.out" &&
  cmp -s "$dir/plain" "$dir/tool.age.out" && age -d -i "$dir/age.id" "$dir/tool.age" | cmp -s "$dir/plain" - ||
  { echo "file round trip failed"; exit 1; }

# System calls of one small-file call of each contender, counted by strace
# between the markers file_bench makes around it.
# shellcheck disable=SC2086
strace -f -qq -o "$dir/trace" "$build/file_bench" --count "$dir" $SMALL > "$dir/count"
awk 'NR == FNR { at[$5] = $1 " " $2 " " $3 " " $4; next }
     /close\(-2[0-9][0-9][0-9]\)/ { m = substr($0, index($0, "close(-") + 7) + 0 - 2000; n = 0; inside = 1; next }
     /close\(-3[0-9][0-9][0-9]\)/ { if (inside) print "sys " at[m], n; inside = 0; next }
     inside { n++ }' "$dir/count" "$dir/trace" | sed 's/^sys count /sys /' >> "$raw"

# Each contender's best round (the largest peak RSS).
awk '{ k = $1; for (i = 2; i < NF; i++) k = k " " $i
       if (!(k in m) || ($1 == "rss" ? $NF > m[k] : $NF < m[k])) m[k] = $NF }
     END { for (k in m) print k, m[k] }' "$raw" > "$dir/best"
report() { awk -v rounds="$rounds" -v mib="$mib" -v two="${two:+1}" 'NR == FNR { k = $1; for (i = 2; i < NF; i++) k = k " " $i; b[k] = $NF; next }
  function v(k) { if (!(k in b)) { print "missing figure: " k > "/dev/stderr"; exit 1 } return b[k] }
  '"$1" "$dir/best" /dev/null; }

echo
echo "strings: ns per call (ratio = other / vexan; higher is better)"
report 'END {
  printf "%-6s %-3s %8s %9s %9s %5s %11s %6s %9s %5s %9s %5s\n", "lua", "dir", "size", "vexan", "luaossl", "ratio",
    "ossl+Lua hex", "ratio", "C evp+hex", "ratio", "C evp", "ratio"
  split("lua5.1 luajit", L, " "); split("16 1024 65536 1048576", S, " "); split("enc dec", D, " ")
  for (l = 1; l <= 2; l++) for (s = 1; s <= 4; s++) for (d = 1; d <= 2; d++) {
    p = "str " L[l] " " D[d] " " S[s]; c = "str C " D[d] " " S[s]
    x = v(p " vexan"); o = v(p " luaossl"); h = v(p " luaossl+hex"); f = v(c " evp+hex"); e = v(c " evp")
    printf "%-6s %-3s %8d %9.0f %9.0f %5.2f %11.0f %6.1f %9.0f %5.2f %9.0f %5.2f\n", L[l], D[d], S[s], x, o, o / x,
      h, h / x, f, f / x, e, e / x }
}'

echo
echo "sealed strings (vexan.box, ChaCha20-Poly1305): ns per call; luaossl: the same AEAD, nonce, tag and hex in Lua"
echo "(goals: ratio >= 2 at 1 KiB and below, >= 0.8 at 1 MiB)"
report 'END {
  printf "%-6s %-4s %8s %10s %12s %7s\n", "lua", "op", "size", "vexan", "luaossl", "ratio"
  split("lua5.1 luajit", L, " "); split("16 1024 65536 1048576", S, " "); split("seal open", D, " ")
  for (l = 1; l <= 2; l++) for (s = 1; s <= 4; s++) for (d = 1; d <= 2; d++) {
    p = "box " L[l] " " D[d] " " S[s]; x = v(p " vexan"); o = v(p " luaossl")
    printf "%-6s %-4s %8d %10.0f %12.0f %7.1f\n", L[l], D[d], S[s], x, o, o / x }
}'

echo
echo "small files (tmpfs): µs per call of aes_enc_file / aes_dec_file (process CPU time; openssl wall time)"
report 'END {
  printf "%-3s %5s %8s %8s %8s %8s %7s %7s %7s %9s %6s\n", "op", "size", "Lua 5.1", "LuaJIT", "C caller", "C steps",
    "ratio", "ratio", "ratio", "openssl", "ratio"
  printf "%-3s %5s %8s %8s %8s %8s %7s %7s %7s %9s %6s\n", "", "", "", "", "", "", "5.1", "JIT", "C", "enc", "5.1"
  split("100 4096", S, " "); split("enc dec", D, " ")
  for (s = 1; s <= 2; s++) for (d = 1; d <= 2; d++) {
    p = "file " D[d] " " S[s]
    a = v(p " vexan-lua5.1"); j = v(p " vexan-luajit"); c = v(p " vexan-c"); f = v(p " floor"); o = v(p " openssl")
    printf "%-3s %5d %8.1f %8.1f %8.1f %8.1f %7.2f %7.2f %7.2f %9.1f %6.1f\n", D[d], S[s], a / 1e3, j / 1e3, c / 1e3,
      f / 1e3, f / a, f / j, f / c, o / 1e3, o / a }
}'

echo "system calls of one call (strace): C caller of vexan.so vs the C steps"
report 'END {
  printf "%-3s %5s %8s %8s\n", "op", "size", "vexan", "C steps"
  split("100 4096", S, " "); split("enc dec", D, " ")
  for (s = 1; s <= 2; s++) for (d = 1; d <= 2; d++)
    printf "%-3s %5d %8d %8d\n", D[d], S[s], v("sys " D[d] " " S[s] " vexan-c"), v("sys " D[d] " " S[s] " floor") }'

echo
echo "rsa (1024-bit key): ns per call"
report 'END {
  printf "%-8s %10s %16s %7s %16s %7s %16s\n", "op", "vexan", "C floor (fresh)", "ratio", "C kept object", "ratio", "luaossl pkey PEM"
  ve = v("rsa enc vexan"); vd = v("rsa dec vexan"); fe = v("rsa enc fresh"); fd = v("rsa dec fresh")
  ke = v("rsa enc kept"); kd = v("rsa dec kept")
  printf "%-8s %10.0f %16.0f %7.2f %16.0f %7.2f %16.0f\n", "encrypt", ve, fe, fe / ve, ke, ke / ve, v("rsa enc luaossl-pem")
  printf "%-8s %10.0f %16.0f %7.2f %16.0f %7.2f %16s\n", "decrypt", vd, fd, fd / vd, kd, kd / vd, "-"
  printf "gen_keys median: %.1f ms\n", v("rsa gen vexan-median") / 1e6 }'

echo
echo "verify: vexan verify against minisign -V (prehashed) and signify -V, wall ms and peak resident KiB"
echo "(goal: ratio >= 1.0; the prehashed format in bounded memory)"
report 'END {
  printf "%-16s %9s %9s %9s %6s %10s %10s\n", "format", "size", "vexan ms", "peer ms", "ratio", "vexan KiB", "peer KiB"
  split("mini signify", F, " "); split("minisign signify", N, " "); split("plain.1024 plain", S, " ")
  for (f = 1; f <= 2; f++) for (s = 1; s <= 2; s++) {
    k = "verify-" F[f] " " S[s]; x = v("big " k " vexan"); o = v("big " k " peer")
    printf "%-16s %9s %9.2f %9.2f %6.2f %10d %10d\n", N[f], s == 1 ? "1 KiB" : mib " MiB", x * 1e3, o * 1e3, o / x,
      v("rss " k " vexan"), v("rss " k " peer") }
}'

echo
echo "hex codec alone: MB/s of binary (best of 7)"
"$build/hex_bench" > "$dir/hex"
"$build/hex_bench_scalar" | sed 's/^hex/scalar/' >> "$dir/hex"
awk '{ b[$1 " " $2 " " $3] = $4 }
  END {
    printf "%-24s %9s %9s %9s %9s\n", "build", "enc 16K", "dec 16K", "enc 1M", "dec 1M"
    split("hex scalar", K, " "); split("as built (SSE2/AVX2 here),portable paths (no SIMD)", N, ",")
    for (k = 1; k <= 2; k++)
      printf "%-24s %9.0f %9.0f %9.0f %9.0f\n", N[k], b[K[k] " encode 16384"], b[K[k] " decode 16384"],
        b[K[k] " encode 1048576"], b[K[k] " decode 1048576"] }' "$dir/hex"

echo
echo "files: $mib MiB in $(dirname "$dir"), wall seconds and peak resident KiB"
echo "(ratio = the other's time / vexan's; of cp: cp's time / vexan's, the share of copying's speed vexan reaches)"

report 'END {
  cp = v("big copy cp")
  printf "%-14s %9s %-10s %9s %7s %7s %8s %7s\n", "op", "vexan s", "peer", "peer s", "ratio", "of cp", "vexan MB/s", "RSS+KiB"
  base = v("rss base lua")
  for (i = 1; i <= 2; i++) {
    op = i == 1 ? "enc" : "dec"; x = v("big " op " vexan"); o = v("big " op " openssl")
    printf "%-14s %9.3f %-10s %9.3f %7.2f %7.2f %8.0f %7d\n", op == "enc" ? "aes_enc_file" : "aes_dec_file", x,
      "openssl", o, o / x, cp / x, mib * 1.048576 / x, v("rss " op " vexan") - base }
  for (i = 1; i <= 2; i++) {
    op = i == 1 ? "seal" : "open"; x = v("big " op " vexan")
    printf "%-14s %9.3f %-10s %9s %7s %7.2f %8.0f %7d\n", "box." op "_file", x, "-", "-", "-", cp / x,
      mib * 1.048576 / x, v("rss " op " vexan") - base }
  for (i = 1; i <= 2; i++) {
    op = i == 1 ? "seal" : "open"; x = v("big " op " tool"); o = v("big " op " age")
    printf "%-14s %9.3f %-10s %9.3f %7.2f %7.2f %8.0f %7d\n", "vexan " op, x, "age", o, o / x, cp / x,
      mib * 1.048576 / x, v("rss " op " tool") }
  if (two) for (i = 1; i <= 2; i++) {
    op = i == 1 ? "seal" : "open"; x = v("big " op " 2cpu tool"); o = v("big " op " 2cpu age")
    printf "%-14s %9.3f %-10s %9.3f %7.2f %7s %8.0f %7d\n", "vexan " op " 2", x, "age", o, o / x, "-",
      mib * 1.048576 / x, v("rss " op " 2cpu tool") }
  for (i = 1; i <= 2; i++) {
    op = i == 1 ? "seal" : "open"; x = v("big " op " age vexan"); o = v("big " op " age")
    printf "%-14s %9.3f %-10s %9.3f %7.2f %7.2f %8.0f %7d\n", "vexan " op " age", x, "age", o, o / x, cp / x,
      mib * 1.048576 / x, v("rss " op " age vexan") }
  printf "(vexan seal / open: the tool with --key-file against age -e / -d with an X25519 identity, goal ratio" \
    " >= 2.0 and of cp >= 0.9; \"2\": both on two CPUs, goal >= 1.5; aes_dec_file: of cp >= 0.9;" \
    " vexan seal / open age: seal -r / open -i, the same age files; the tool'"'"'s RSS is the whole process)\n"
  printf "cp: %.3f s, %d KiB; peak RSS: interpreter alone %d KiB; openssl enc %d / %d KiB\n", cp, v("rss copy cp"),
    base, v("rss enc openssl"), v("rss dec openssl")
  evp = v("str C enc 1048576 evp")
  printf "aes_enc_file as a fraction of one EVP CBC stream (%.0f MB/s, 1 MiB in cache): %.2f (goal >= 0.9)\n",
    1048576 / evp * 1e3, (mib * 1.048576 / v("big enc vexan")) / (1048576 / evp * 1e3) }' 
