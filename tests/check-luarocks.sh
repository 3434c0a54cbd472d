#!/bin/sh
# Builds and installs the rock exactly as a user would, `luarocks make --local`,
# from a copy of the source into a temporary home, and uses what it installed:
# the module from Lua, the tool, and the header and pkg-config file from a
# native caller (examples/native.c), as the README says to.
# Usage: check-luarocks.sh SOURCE_DIR
set -eu
src=$1
fail() { echo "FAIL: $*"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/src" "$tmp/home"
(cd "$src" && tar cf - --exclude='./build*' --exclude=./.git .) | (cd "$tmp/src" && tar xf -)
(cd "$tmp/src" && HOME="$tmp/home" luarocks make --local rockspecs/vexan-*.rockspec >"$tmp/log" 2>&1) ||
  { cat "$tmp/log"; fail "luarocks make --local"; }
tree=$tmp/home/.luarocks
out=$(cd "$tmp" && lua5.1 -e "package.cpath = '$tree/lib/lua/5.1/?.so;' .. package.cpath
  print(require('vexan').aes_enc('x', 'k'))")
[ "$out" = 5D991A8EDC57E6F6B351D00684939365 ] || fail "module from the rock: $out"
out=$(cd "$tmp" && lua5.1 -e "package.cpath = '$tree/lib/lua/5.1/?.so;' .. package.cpath
  local box = require('vexan.box') local k = box.new_key() print(box.open(box.seal('x', k), k))")
[ "$out" = x ] || fail "vexan.box from the rock: $out"
out=$("$tree/bin/vexan" encrypt x --key k)
[ "$out" = 5D991A8EDC57E6F6B351D00684939365 ] || fail "tool from the rock: $out"

# The rock's build is a release one: every ELF file it installs comes
# stripped, as file(1) sees it.
sh "$(dirname "$0")/check-stripped.sh" "$tree" 3 || fail "an installed binary is not stripped"

# The manual page and the completion go into the tree; man finds the page
# for a tree whose bin/ is on the PATH.
[ -f "$tree/share/bash-completion/completions/vexan" ] || fail "no bash completion in $tree"
(PATH="$tree/bin:$PATH" MANPATH= man -w vexan 2>/dev/null | grep -q "^$tree/share/man/") ||
  fail "man vexan with $tree/bin on the PATH"

# A per-user tree needs PKG_CONFIG_PATH alone; its pkg-config file names the
# module that Lua loads from the tree, not the rock's staging copy.
pc() { PKG_CONFIG_PATH="$tree/lib/pkgconfig" pkg-config "$@" vexan; }
flags=$(pc --cflags --libs) || fail "pkg-config vexan in $tree/lib/pkgconfig"
[ "$(realpath "$(pc --variable=libdir)/vexan.so")" = "$(realpath "$tree/lib/lua/5.1/vexan.so")" ] ||
  fail "vexan.pc: libdir=$(pc --variable=libdir)"
cc -std=c99 -Wall -Wextra -Werror "$src/examples/native.c" $flags -o "$tmp/native"
"$tmp/native" "$tmp" >"$tmp/native.out" || fail "examples/native.c against the rock: $(cat "$tmp/native.out")"
grep -q 'sealed round trip ok' "$tmp/native.out" || fail "examples/native.c against the rock: sealed"
echo "luarocks: ok"
