#!/bin/sh
# Installs the build with cmake --install into a temporary prefix and checks
# what a user gets: the module where Lua finds it, the header, the pkg-config
# file that examples/native.c builds with, and the tool.
# Usage: check-install.sh BUILD_DIR SOURCE_DIR LUA LUA_VERSION
set -eu
build=$1 src=$2 lua=$3 version=$4
fail() { echo "FAIL: $*"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in lib/lua/$version/vexan.so lib/lua/$version/vexan/box.so include/vexan.h include/vexan/box.h \
  lib/pkgconfig/vexan.pc bin/vexan share/man/man1/vexan.1 share/bash-completion/completions/vexan; do
  [ -e "$prefix/$f" ] || fail "cmake --install did not install $f"
done

# What a user installs carries no symbol table (an unstripped build is a
# debugging one, configured so): every ELF file installed, as file(1) sees it.
if grep -qx 'VEXAN_STRIP:BOOL=ON' "$build/CMakeCache.txt"; then
  sh "$(dirname "$0")/check-stripped.sh" "$prefix" 3 || fail "an installed binary is not stripped"
fi

# man finds the page under the prefix.
MANPATH="$prefix/share/man" man -w vexan >/dev/null 2>&1 || fail "man vexan under $prefix/share/man"

# The module loads from the C module directory of the prefix.
out=$(cd "$tmp" && LUA_CPATH="$prefix/lib/lua/$version/?.so" "$lua" -e 'print(require("vexan").aes_enc("x", "k"))')
[ "$out" = 5D991A8EDC57E6F6B351D00684939365 ] || fail "installed module: $out"
out=$(cd "$tmp" && LUA_CPATH="$prefix/lib/lua/$version/?.so" "$lua" -e 'local box = require("vexan.box")
  local k = box.new_key() print(box.open(box.seal("x\0y", k), k) == "x\0y")')
[ "$out" = true ] || fail "installed vexan.box: $out"

# A native caller builds against the installed files through pkg-config.
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs vexan) || fail "pkg-config vexan"
cc -std=c99 -Wall -Wextra -Werror "$src/examples/native.c" $flags -o "$tmp/native"
"$tmp/native" "$tmp" >"$tmp/native.out" || fail "examples/native.c: $(cat "$tmp/native.out")"
grep -q 'container round trip ok' "$tmp/native.out" || fail "examples/native.c: container"
grep -q 'sealed round trip ok' "$tmp/native.out" || fail "examples/native.c: sealed"

# The installed tool runs by itself, with no Lua.
out=$(cd "$tmp" && "$prefix/bin/vexan" encrypt x --key k 2>/dev/null)
[ "$out" = 5D991A8EDC57E6F6B351D00684939365 ] || fail "installed tool: $out"
echo "install: ok"
