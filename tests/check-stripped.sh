#!/bin/sh
# Checks that every ELF file under a directory carries no symbol table, as
# file(1) sees it, and that there are at least MIN of them.
# Usage: check-stripped.sh DIR MIN
set -eu
dir=$1 min=$2
elves=0
for f in $(find "$dir" -type f); do
  kind=$(file -b "$f")
  case $kind in
    ELF*) elves=$((elves + 1)) ;;
    *) continue ;;
  esac
  case $kind in
    *", stripped"*) ;;
    *) echo "FAIL: ${f#$dir/} is not stripped: $kind"; exit 1 ;;
  esac
done
[ "$elves" -ge "$min" ] || { echo "FAIL: only $elves ELF files under $dir"; exit 1; }
