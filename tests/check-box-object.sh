#!/bin/sh
# Checks vexan/box.so as a user receives it: luaopen_vexan_box its only
# export, libcrypto and libc (and its loader) its only libraries, and Lua's
# symbols left to bind lazily, as vexan.so's are.
# Usage: check-box-object.sh BOX_SO
# For another architecture, NM names its nm.
set -eu
so=$1
nm=${NM:-nm}
fail() { echo "FAIL: $*"; exit 1; }

exports=$($nm -D --defined-only "$so" | awk '{print $3}' | tr '\n' ' ')
[ "$exports" = "luaopen_vexan_box " ] || fail "exported names: $exports"
needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
for lib in $needed; do
  case "$lib" in
    libcrypto.so.*|libc.so.*|ld.so.*|ld-linux*.so.*|ld64.so.*|ld-uClibc.so.*) ;;
    *) fail "needs $lib (all: $needed)" ;;
  esac
done
readelf -d "$so" | grep -q 'BIND_NOW\|FLAGS.*NOW' && fail "binds immediately; Lua symbols must bind lazily"
echo "box.so: ok ($(wc -c < "$so") bytes, needs: $needed)"
