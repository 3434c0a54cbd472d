#!/bin/sh
# The large-file table of one build against the copying floors, in one
# run: cp, cp followed by sync of the file, the durable-copy floor
# (durable_copy: 1 MiB units, early writeback, fsync, rename) and age,
# beside vexan's seal, open, seal -r / open -i and aes_dec_file. Wall time,
# each row's median of VEXAN_BENCH_ROUNDS (default 5) interleaved rounds,
# each command's output removed before it runs.
# Usage: bench/file_table.sh BUILD [CPUS]   (CPUS: a taskset list that
# every command is pinned to, e.g. 0,1)
# VEXAN_BENCH_DIR (default /dev/shm) and VEXAN_BENCH_FILE_MIB (default 256);
# VEXAN_BENCH_TOOLS: the build that holds runstat and durable_copy, when
# BUILD is one without the benchmarks (another commit's).
set -eu
build=$(cd "$1" && pwd)
tools=$(cd "${VEXAN_BENCH_TOOLS:-$1}" && pwd)
cpus=${2:-}
rounds=${VEXAN_BENCH_ROUNDS:-5}
mib=${VEXAN_BENCH_FILE_MIB:-256}
dir=$(mktemp -d "${VEXAN_BENCH_DIR:-/dev/shm}/vexan-files.XXXXXX")
trap 'rm -rf "$dir"' EXIT
raw=$dir/raw
KEY=0123456789abcdef
export LUA_CPATH="$build/?.so;;"

head -c $((mib * 1048576)) /dev/urandom > "$dir/plain"
printf '%s' "$KEY" > "$dir/key"
age-keygen -o "$dir/age.id" 2>/dev/null
recipient=$(age-keygen -y "$dir/age.id")
"$build/bin/vexan" seal "$dir/plain" "$dir/in.vxb" --key-file "$dir/key"
lua5.1 -e "assert(require('vexan').aes_enc_file('$dir/plain', '$dir/in.vx', '1', '$KEY'))"
age -e -r "$recipient" -o "$dir/in.age" "$dir/plain"
sync

row() {  # row NAME OUT CMD...
  name=$1 out=$2
  shift 2
  rm -f "$out"
  sync
  if [ -n "$cpus" ]; then set -- taskset -c "$cpus" "$@"; fi
  "$tools/runstat" "$@" 2>&1 >/dev/null | tail -n 1 |
    awk -v n="$name" '{ print n "\t" $1 }' >> "$raw"
}

r=1
while [ "$r" -le "$rounds" ]; do
  row "cp" "$dir/o.cp" cp "$dir/plain" "$dir/o.cp"
  row "cp && sync FILE" "$dir/o.cps" sh -c "cp '$dir/plain' '$dir/o.cps' && sync '$dir/o.cps'"
  row "durable copy floor" "$dir/o.dc" "$tools/durable_copy" "$dir/plain" "$dir/o.dc"
  row "age -e -r" "$dir/o.age" age -e -r "$recipient" -o "$dir/o.age" "$dir/plain"
  row "age -d -i" "$dir/o.aged" age -d -i "$dir/age.id" -o "$dir/o.aged" "$dir/in.age"
  row "vexan seal" "$dir/o.vxb" "$build/bin/vexan" seal "$dir/plain" "$dir/o.vxb" --key-file "$dir/key"
  row "vexan open" "$dir/o.open" "$build/bin/vexan" open "$dir/in.vxb" "$dir/o.open" --key-file "$dir/key"
  row "vexan seal -r" "$dir/o.sr" "$build/bin/vexan" seal -r "$recipient" "$dir/plain" "$dir/o.sr"
  row "vexan open -i" "$dir/o.oi" "$build/bin/vexan" open -i "$dir/age.id" "$dir/in.age" "$dir/o.oi"
  row "aes_dec_file" "$dir/o.dec" lua5.1 -e "assert(require('vexan').aes_dec_file('$dir/in.vx', '$dir/o.dec', '1', '$KEY'))"
  r=$((r + 1))
done
for f in o.open o.oi o.dec; do cmp -s "$dir/plain" "$dir/$f" || { echo "$f differs from the plaintext"; exit 1; }; done

echo "files: $mib MiB on $(stat -f -c %T "$dir") ($(df -P "$dir" | awk 'NR == 2 { print $1 }')), CPUs: ${cpus:-all}, medians of $rounds rounds"
awk -F '\t' '{ n[$1]++; t[$1, n[$1]] = $2; if (!($1 in seen)) { seen[$1] = 1; order[++rows] = $1 } }
  function median(k,   i, j, m, v, a) {
    m = n[k]; for (i = 1; i <= m; i++) a[i] = t[k, i]
    for (i = 2; i <= m; i++) { v = a[i]; for (j = i - 1; j >= 1 && a[j] > v; j--) a[j + 1] = a[j]; a[j + 1] = v }
    return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2 }
  END {
    cp = median("cp"); cs = median("cp && sync FILE"); fl = median("durable copy floor")
    printf "%-20s %8s %7s %11s %8s\n", "command", "s", "of cp", "of cp+sync", "of floor"
    for (i = 1; i <= rows; i++) { k = order[i]; x = median(k)
      printf "%-20s %8.3f %7.2f %11.2f %8.2f\n", k, x, cp / x, cs / x, fl / x } }' "$raw"
