#!/bin/sh
# Two builds side by side: the string, small-file and large-file rows of
# each, interleaved round by round (the order flips every round), and the
# ratio per row: REF's median over WORK's (above 1: WORK is faster). A row
# below 0.97 is marked: a regression to fix or to justify.
# Usage: bench/compare.sh REF_BUILD WORK_BUILD   (Release builds of the
# module, vexan/box.so and the tool; WORK_BUILD also holds runstat)
# VEXAN_BENCH_ROUNDS (default 5), VEXAN_BENCH_FILE_MIB (default 256) and
# VEXAN_BENCH_DIR (default /dev/shm; a disk directory for disk rows) as in
# bench/run.sh. Only the public functions and the tool's commands are
# used, so REF may be any commit that has them.
set -eu
ref=$(cd "$1" && pwd)
work=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
rounds=${VEXAN_BENCH_ROUNDS:-5}
mib=${VEXAN_BENCH_FILE_MIB:-256}
dir=$(mktemp -d "${VEXAN_BENCH_DIR:-/dev/shm}/vexan-compare.XXXXXX")
trap 'rm -rf "$dir"' EXIT
raw=$dir/raw
KEY=0123456789abcdef

echo "ref: $ref; work: $work; files in $(df -P "$dir" | awk 'NR == 2 { print $1 }')" \
  "($(stat -f -c %T "$dir")); $rounds rounds"
for b in "$ref" "$work"; do
  echo "$b: vexan.so $(strip -o "$dir/s.so" "$b/vexan.so" && wc -c < "$dir/s.so") B," \
    "vexan/box.so $(strip -o "$dir/s.so" "$b/vexan/box.so" && wc -c < "$dir/s.so") B stripped"
done

for s in 100 4096; do head -c "$s" /dev/urandom > "$dir/plain.$s"; done
head -c $((mib * 1048576)) /dev/urandom > "$dir/plain"
printf '%s' "$KEY" > "$dir/key"
age-keygen -o "$dir/age.id" 2>/dev/null
recipient=$(age-keygen -y "$dir/age.id")

big() {  # big OUT OP WHO CMD...: one wall time, the output removed first
  rm -f "$1"
  op=$2 who=$3
  shift 3
  "$work/runstat" "$@" 2>&1 >/dev/null | tail -n 1 | awk -v o="$op" -v w="$who" '{ print "big", o, w, $1 }' >> "$raw"
}
one() {  # one WHO BUILD: every row of one build, once
  who=$1 b=$2
  export LUA_CPATH="$b/?.so;;" LUA_PATH="$here/?.lua;;"
  lua5.1 "$here/compare.lua" lua5.1 "$who" | grep '^str ' >> "$raw"
  lua5.1 "$here/files.lua" lua5.1 "$dir" "$dir/files" 100 4096 > /dev/null
  sed "s/vexan-lua5.1/$who/" "$dir/files" >> "$raw" && rm -f "$dir/files"
  p=$dir/plain o=$dir/$who
  big "$o.vx" aes_enc_file "$who" lua5.1 -e "assert(require('vexan').aes_enc_file('$p', '$o.vx', '1', '$KEY'))"
  big "$o.vx.out" aes_dec_file "$who" lua5.1 -e "assert(require('vexan').aes_dec_file('$o.vx', '$o.vx.out', '1', '$KEY'))"
  big "$o.box" box.seal_file "$who" lua5.1 -e "assert(require('vexan.box').seal_file('$p', '$o.box', '$KEY'))"
  big "$o.box.out" box.open_file "$who" lua5.1 -e "assert(require('vexan.box').open_file('$o.box', '$o.box.out', '$KEY'))"
  big "$o.vxb" "vexan seal" "$who" "$b/bin/vexan" seal "$p" "$o.vxb" --key-file "$dir/key"
  big "$o.vxb.out" "vexan open" "$who" "$b/bin/vexan" open "$o.vxb" "$o.vxb.out" --key-file "$dir/key"
  big "$o.age" "vexan seal -r" "$who" "$b/bin/vexan" seal -r "$recipient" "$p" "$o.age"
  big "$o.age.out" "vexan open -i" "$who" "$b/bin/vexan" open -i "$dir/age.id" "$o.age" "$o.age.out"
  for f in vx.out box.out vxb.out age.out; do
    cmp -s "$p" "$o.$f" || { echo "$who: $f differs from the plaintext"; exit 1; }
    rm -f "$o.$f"
  done
}

r=1
while [ "$r" -le "$rounds" ]; do
  if [ $((r % 2)) -eq 1 ]; then one ref "$ref"; one work "$work"; else one work "$work"; one ref "$ref"; fi
  r=$((r + 1))
done

# Each row's median of the rounds, REF's over WORK's.
awk '{ who = $(NF - 1); k = $1; for (i = 2; i < NF - 1; i++) k = k " " $i
       n[k, who]++; t[k, who, n[k, who]] = $NF; if (!(k in seen)) { seen[k] = 1; order[++rows] = k } }
     function median(k, who,   i, j, m, v, a) {
       m = n[k, who]; for (i = 1; i <= m; i++) a[i] = t[k, who, i]
       for (i = 2; i <= m; i++) { v = a[i]; for (j = i - 1; j >= 1 && a[j] > v; j--) a[j + 1] = a[j]; a[j + 1] = v }
       return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2 }
     END {
       printf "%-46s %12s %12s %7s\n", "row (medians: str, file ns per call; big s)", "ref", "work", "ratio"
       for (i = 1; i <= rows; i++) {
         k = order[i]; a = median(k, "ref"); b = median(k, "work")
         printf "%-46s %12.4g %12.4g %7.3f%s\n", k, a, b, a / b, a / b < 0.97 ? "  slower" : "" } }' "$raw"
